/*
 * Builds the 256 palette texts at compile time, reads hex texts into channels and maps any colour
 * to its nearest palette code. The texts are the single source: the channel table is parsed from
 * them on first use, and hex_to_xterm searches that table when its per-thread cache has no answer.
 * Malformed texts end the process in hex_pair or hex_pairs_to_rgb, so callers must validate first.
 */
#include "utils/hexterm.hpp"

#include <mutex>
#include <unordered_map>

#include "utils/invariant.hpp"

namespace rilk {

namespace {

using PaletteBytes = std::array<std::array<char, 6>, 256>;

constexpr void put_channel(std::array<char, 6>& out, int at, unsigned v) {
    constexpr char digits[] = "0123456789abcdef";
    out[static_cast<std::size_t>(at)] = digits[(v >> 4) & 0xf];
    out[static_cast<std::size_t>(at) + 1] = digits[v & 0xf];
}

constexpr PaletteBytes make_palette_bytes() {
    PaletteBytes p{};
    constexpr unsigned standard[16][3] = {
        {0x00, 0x00, 0x00}, {0x80, 0x00, 0x00}, {0x00, 0x80, 0x00}, {0x80, 0x80, 0x00},
        {0x00, 0x00, 0x80}, {0x80, 0x00, 0x80}, {0x00, 0x80, 0x80}, {0xc0, 0xc0, 0xc0},
        {0x80, 0x80, 0x80}, {0xff, 0x00, 0x00}, {0x00, 0xff, 0x00}, {0xff, 0xff, 0x00},
        {0x00, 0x00, 0xff}, {0xff, 0x00, 0xff}, {0x00, 0xff, 0xff}, {0xff, 0xff, 0xff},
    };
    constexpr unsigned levels[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
    for (int i = 0; i < 16; ++i)
        for (int c = 0; c < 3; ++c)
            put_channel(p[static_cast<std::size_t>(i)], 2 * c, standard[i][c]);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) {
                // Codes from 16 to 231 count in base 6 over the levels: r = 5, g = 0, b = 0 is
                // code 16 + 36 * 5 = 196, text "ff0000".
                auto& e = p[static_cast<std::size_t>(16 + 36 * r + 6 * g + b)];
                put_channel(e, 0, levels[r]);
                put_channel(e, 2, levels[g]);
                put_channel(e, 4, levels[b]);
            }
    for (int i = 0; i < 24; ++i) {
        // The last 24 codes are greys from 8 (080808) up to 238 (eeeeee).
        const auto v = static_cast<unsigned>(8 + 10 * i);
        auto& e = p[static_cast<std::size_t>(232 + i)];
        put_channel(e, 0, v);
        put_channel(e, 2, v);
        put_channel(e, 4, v);
    }
    return p;
}

constexpr PaletteBytes kPaletteBytes = make_palette_bytes();

constexpr std::array<std::string_view, 256> make_palette_texts() {
    std::array<std::string_view, 256> t{};
    // Each view points into kPaletteBytes, which has static storage, so it stays valid for the
    // whole run. No zero byte follows the six digits.
    for (std::size_t i = 0; i < 256; ++i) t[i] = std::string_view(kPaletteBytes[i].data(), 6);
    return t;
}

constexpr std::array<std::string_view, 256> kPaletteTexts = make_palette_texts();

int hex_digit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::uint8_t hex_pair(std::string_view text, std::size_t at) noexcept {
    const int hi = hex_digit(text[at]);
    // The caller must ensure that at + 1 is inside text; only the digits are checked here.
    const int lo = hex_digit(text[at + 1]);
    if (hi < 0 || lo < 0) invariant_stop("invalid hex colour text");
    return static_cast<std::uint8_t>(hi * 16 + lo);
}

}  // namespace

const std::array<std::string_view, 256>& xterm_palette_texts() noexcept {
    return kPaletteTexts;
}

const std::array<Rgb, 256>& xterm_channel_table() noexcept {
    static std::array<Rgb, 256> table;
    static std::once_flag once;
    // Threads that arrive during the first fill wait for it, so none sees a half-filled table.
    std::call_once(once, [] {
        for (std::size_t i = 0; i < 256; ++i) table[i] = hex_to_rgb(kPaletteTexts[i]);
    });
    return table;
}

Rgb hex_pairs_to_rgb(std::string_view text) noexcept {
    // Guards the reads up to index 5 below. Bytes after the sixth are ignored, so a seven-digit
    // text is accepted.
    if (text.size() < 6) invariant_stop("invalid hex colour text");
    return Rgb{hex_pair(text, 0), hex_pair(text, 2), hex_pair(text, 4)};
}

Rgb hex_to_rgb(std::string_view text) noexcept {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    return hex_pairs_to_rgb(text);
}

namespace {
// One cache per thread: nearest codes are looked up for every hex colour a visual writes as
// an xterm code, and the palette walk is worth doing once per distinct colour.
std::unordered_map<std::uint32_t, std::uint8_t>& nearest_cache() {
    // Needs no lock, being private to its thread. Entries are not removed, so it grows with each
    // distinct colour.
    thread_local std::unordered_map<std::uint32_t, std::uint8_t> cache;
    return cache;
}

int abs_diff(int a, int b) noexcept {
    return a > b ? a - b : b - a;
}
}  // namespace

std::uint8_t hex_to_xterm(std::string_view text) {
    const Rgb c = hex_to_rgb(text);
    const std::uint32_t key = (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
    auto& cache = nearest_cache();
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    const auto& table = xterm_channel_table();
    // Above the largest possible distance, 3 * 255 = 765, so code 0 always replaces it.
    int best = 65535;
    std::uint8_t best_code = 0;
    for (std::size_t code = 0; code < 256; ++code) {
        const Rgb& p = table[code];
        const int d = abs_diff(c.r, p.r) + abs_diff(c.g, p.g) + abs_diff(c.b, p.b);
        // The strict comparison keeps the lowest code on a tie: ff0000 matches both 9 and 196
        // exactly and gives 9.
        if (d < best) {
            best = d;
            best_code = static_cast<std::uint8_t>(code);
        }
    }
    cache.emplace(key, best_code);
    return best_code;
}

std::size_t hex_to_xterm_cache_size() noexcept {
    return nearest_cache().size();
}

}  // namespace rilk
