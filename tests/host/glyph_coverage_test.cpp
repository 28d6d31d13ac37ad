// Every symbol an effect draws with its defaults has a glyph of its own on a set-up machine:
// in the monospace font or in another installed font, never the missing-glyph box.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string_view>

#include "cli/cli.hpp"
#include "effects/decrypt.hpp"
#include "raster/raster.hpp"

namespace ssaver {
namespace {

void add_code_points(std::set<char32_t>& out, std::string_view utf8) {
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? lead : lead & (0x7F >> len);
        for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.insert(cp);
        i += len;
    }
}

// The effects' symbols that are no option: their built-in tables and scene frames.
constexpr std::string_view kBuiltInSymbols[] = {
    // matrix rain: digits, punctuation and the half-width katakana
    "2598Z*):.\"=+-¦|_",
    "ｦｧｨｩｪｫｬｭｮｯｰｱｲｳｴｵｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾅﾆﾇﾈﾉﾊﾋﾌﾍﾎﾏﾐﾑﾒﾓﾔﾕﾖﾗﾘﾙﾚﾛﾜﾝ",
    "*'`¤•°·◦◎◉●",  // blackhole stars and pulse
    "'.▖▙█▜▀▝",     // burn
    "▉▓▒░",         // decrypt typing, print, sweep
    "▁▂▃▄▅▆▇█",     // errorcorrect rise and fall
};

TEST(GlyphCoverage, EverySymbolOfTheEffectsHasAGlyph) {
    std::set<char32_t> symbols;
    const rilk::Command command = rilk::Cli::command();
    for (const rilk::Command& effect : command.subcommands())
        for (const rilk::Arg& arg : effect.args())
            for (std::string_view text : arg.default_texts) add_code_points(symbols, text);
    for (const std::string& s : rilk::decrypt_cipher_symbols()) add_code_points(symbols, s);
    for (std::string_view s : kBuiltInSymbols) add_code_points(symbols, s);

    auto loaded = Raster::load();
    ASSERT_TRUE(loaded.ok()) << loaded.error().full();
    Raster& raster = loaded.value();
    for (const char32_t ch : symbols) {
        EXPECT_TRUE(raster.covers(ch))
            << "no installed font has U+" << std::hex << std::uppercase << std::uint32_t(ch);
    }
}

}  // namespace
}  // namespace ssaver
