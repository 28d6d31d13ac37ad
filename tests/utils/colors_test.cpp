/*
 * Checks how colours are read from text, matched to the 256-colour palette, lightened or darkened,
 * compared and printed. Most tests run a table of inputs through one function and compare both the
 * hex text and the channel values, since a colour carries the two side by side. Bad user input is
 * expected back as an error value, while the low-level hex converters are expected to end the
 * process. The palette test works out its colours afresh, and the nearest-code test relies on that
 * same palette. The lookup cache is shared by the whole process, so its test measures growth and
 * not an absolute size.
 */
#include <gtest/gtest.h>

#include <string>

#include "utils/graphics.hpp"
#include "utils/hexterm.hpp"

namespace {

using rilk::Color;
using rilk::Rgb;

// Compared as a whole string, so any change of wording in the library must be made here too.
constexpr const char* kLongMessage =
    "Invalid color value. Color must be an XTerm-256 color code or an RGB hex color string. "
    "Example: 255 or 'ffffff' or '#ffffff'";

// Hashes are stripped from both ends and the letter case is kept. Seven digits also pass: the text
// stays seven long while the channels still come out as three bytes. A parsed hex colour carries
// no xterm code.
TEST(ColorTest, ParseAcceptsHexWithHashesAtEitherEnd) {
    const struct {
        const char* in;
        const char* rgb_color;
        Rgb rgb;
    } cases[] = {
        {"ffffff", "ffffff", {255, 255, 255}},   {"#ffffff", "ffffff", {255, 255, 255}},
        {"##ffffff", "ffffff", {255, 255, 255}}, {"ffffff#", "ffffff", {255, 255, 255}},
        {"#FF00aa", "FF00aa", {255, 0, 170}},    {"fffffff", "fffffff", {255, 255, 255}},
        {"0a0b0c", "0a0b0c", {10, 11, 12}},
    };
    for (const auto& c : cases) {
        const auto r = Color::parse(c.in);
        ASSERT_TRUE(r.ok()) << c.in;
        EXPECT_EQ(r->rgb_color.view(), c.rgb_color) << c.in;
        EXPECT_EQ(r->rgb, c.rgb) << c.in;
        EXPECT_FALSE(r->color_arg.is_xterm());
        EXPECT_EQ(r->color_arg.hex.view(), c.rgb_color);
        EXPECT_FALSE(r->xterm_color.has_value());
    }
}

// The length is judged after the hashes are gone: "fffff#" leaves five digits and "######" leaves
// none. Eight digits are too many, and "gggggg" has the right length but no hex digits.
TEST(ColorTest, ParseRejectsWithTheLongMessage) {
    for (const char* in : {"fffff", "fffff#", "ff####", "gggggg", "ffffffff", "", "######"}) {
        const auto r = Color::parse(in);
        ASSERT_FALSE(r.ok()) << in;
        EXPECT_EQ(r.error(), kLongMessage) << in;
    }
}

// Short numbers are palette codes, with leading zeros and a plus sign allowed: "007" is code 7 and
// "+12" is code 12. Code 255 is the last grey, 8 + 10 * 23 = 238, or ee.
TEST(ColorTest, FromArgReadsXtermCodesAndHexColours) {
    const struct {
        const char* in;
        bool xterm;
        const char* rgb_color;
        Rgb rgb;
    } cases[] = {
        {"0", true, "000000", {0, 0, 0}},         {"000", true, "000000", {0, 0, 0}},
        {"196", true, "ff0000", {255, 0, 0}},     {"255", true, "eeeeee", {238, 238, 238}},
        {"007", true, "c0c0c0", {192, 192, 192}}, {"+12", true, "0000ff", {0, 0, 255}},
        {"ff0000", false, "ff0000", {255, 0, 0}}, {"#ff0000", false, "ff0000", {255, 0, 0}},
    };
    for (const auto& c : cases) {
        const auto r = Color::from_arg(c.in);
        ASSERT_TRUE(r.ok()) << c.in;
        EXPECT_EQ(r->color_arg.is_xterm(), c.xterm) << c.in;
        EXPECT_EQ(r->xterm_color.has_value(), c.xterm) << c.in;
        EXPECT_EQ(r->rgb_color.view(), c.rgb_color) << c.in;
        EXPECT_EQ(r->rgb, c.rgb) << c.in;
    }
    EXPECT_EQ(*Color::from_arg("196")->xterm_color, 196);
}

// The short message quotes the input. It is expected for "256", just past the palette, for a sign
// without digits and for "fff", which is too short for a hex colour.
TEST(ColorTest, FromArgRejectsBadCodes) {
    for (const char* in : {"256", "-1", "+", "", "fff", "1a", "+-1"}) {
        const auto r = Color::from_arg(in);
        ASSERT_FALSE(r.ok()) << in;
        EXPECT_EQ(r.error(), std::string("invalid color value: '") + in + "'");
    }
    // Four characters are no longer taken as a code, so the hex parser's message comes back
    // instead.
    EXPECT_EQ(Color::from_arg("zzzz").error(), kLongMessage);
}

// One expected value per code is held against both tables, which also proves that the text and the
// channels agree.
TEST(ColorTest, PaletteFollowsTheXtermRule) {
    const auto& texts = rilk::xterm_palette_texts();
    const auto& table = rilk::xterm_channel_table();
    const char* standard[16] = {"000000", "800000", "008000", "808000", "000080", "800080",
                                "008080", "c0c0c0", "808080", "ff0000", "00ff00", "ffff00",
                                "0000ff", "ff00ff", "00ffff", "ffffff"};
    const int levels[6] = {0x00, 0x5f, 0x87, 0xaf, 0xd7, 0xff};
    for (int code = 0; code < 256; ++code) {
        Rgb want;
        if (code < 16) {
            EXPECT_EQ(texts[code], standard[code]);
            want = rilk::hex_pairs_to_rgb(standard[code]);
        } else if (code < 232) {
            // The cube index is a base-6 number with red as the highest digit. Code 67 gives 51,
            // whose digits are 1, 2, 3, so the colour is 5f, 87, af.
            const int i = code - 16;
            want = Rgb{static_cast<std::uint8_t>(levels[i / 36]),
                       static_cast<std::uint8_t>(levels[(i / 6) % 6]),
                       static_cast<std::uint8_t>(levels[i % 6])};
        } else {
            // The greys run from 8 at code 232 to 238 at code 255, so neither pure black nor pure
            // white is among them.
            const auto v = static_cast<std::uint8_t>(8 + 10 * (code - 232));
            want = Rgb{v, v, v};
        }
        EXPECT_EQ(table[code], want) << code;
        char buf[8];
        std::snprintf(buf, sizeof buf, "%02x%02x%02x", want.r, want.g, want.b);
        EXPECT_EQ(texts[code], buf) << code;
    }
}

// Several colours occur twice in the palette: ff0000 is both 9 and 196, and 808080 is both 8 and
// 244. The lower code must win. Hashes and upper case are accepted in the lookup.
TEST(ColorTest, NearestXtermTiesGoToTheLowestCode) {
    const struct {
        const char* hex;
        int code;
    } cases[] = {
        {"000000", 0},   {"ffffff", 15}, {"808080", 8},     {"ff0000", 9},  {"8a008a", 90},
        {"ff8800", 208}, {"7f7f7f", 8},  {"#eeeeee#", 255}, {"5F87AF", 67},
    };
    for (const auto& c : cases) EXPECT_EQ(rilk::hex_to_xterm(c.hex), c.code) << c.hex;
}

// Both spellings must share one entry. The count holds only if nothing earlier in the same process
// has looked up 123456.
TEST(ColorTest, NearestXtermCachesEachColourOnce) {
    const std::size_t before = rilk::hex_to_xterm_cache_size();
    EXPECT_EQ(rilk::hex_to_xterm("123456"), rilk::hex_to_xterm("#123456"));
    EXPECT_EQ(rilk::hex_to_xterm_cache_size(), before + 1);
}

// The results fit a scaling of HSL lightness: ff0000 has 0.5, so a factor of 1.5 gives 0.75 and
// ff8080, with 127.5 rounded up to 128. Large factors stop at white, but black stays black because
// its lightness is zero.
TEST(ColorTest, ScaleLightness) {
    const struct {
        const char* in;
        double factor;
        const char* out;
    } cases[] = {
        {"ff0000", 0.5, "800000"},   {"ff0000", 1.5, "ff8080"},   {"ffffff", 0.5, "808080"},
        {"8a008a", 0.65, "5a005a"},  {"808080", 0.5, "404040"},   {"123456", 0.0, "000000"},
        {"123456", 100.0, "ffffff"}, {"000000", 100.0, "000000"}, {"00ff00", 1e9, "ffffff"},
    };
    for (const auto& c : cases) {
        const Color got = rilk::scale_lightness(*Color::parse(c.in), c.factor);
        EXPECT_EQ(got.rgb_color.view(), c.out) << c.in << " x " << c.factor;
        EXPECT_EQ(got.rgb, rilk::hex_pairs_to_rgb(c.out));
    }
}

// Equality follows how a colour was given, not how it looks: code 196 and hex ff0000 differ
// although their channels match. Hex texts compare with their case, and a missing second colour
// differs from one that is set.
TEST(ColorTest, PairAndCodeEquality) {
    const Color x196 = *Color::from_arg("196");
    const Color hex = *Color::parse("ff0000");
    EXPECT_FALSE((rilk::ColorPair{x196, std::nullopt}.eq(rilk::ColorPair{hex, std::nullopt})));
    EXPECT_TRUE((rilk::ColorPair{x196, hex}.eq(rilk::ColorPair{Color::from_xterm(196), hex})));
    EXPECT_FALSE((rilk::ColorPair{x196, std::nullopt}.eq(rilk::ColorPair{x196, x196})));
    EXPECT_FALSE(rilk::ColorCode::hex("FF0000").eq(rilk::ColorCode::hex("ff0000")));
    EXPECT_FALSE(rilk::ColorCode::xterm(9).eq(rilk::ColorCode::hex("ff0000")));
    EXPECT_TRUE(rilk::ColorCode::xterm(9).eq(rilk::ColorCode::xterm(9)));
}

TEST(ColorTest, DebugForms) {
    EXPECT_EQ(Color::from_arg("196")->debug_string(),
              "Color { color_arg: Xterm(196), xterm_color: Some(196), rgb_color: \"ff0000\" }");
    EXPECT_EQ(Color::parse("#AbCdEf")->debug_string(),
              "Color { color_arg: Hex(\"AbCdEf\"), xterm_color: None, rgb_color: \"AbCdEf\" }");
}

// The death tests run the call in a child process and expect exit code 101 with the message on
// stderr. Callers must therefore check a text before handing it to these converters.
TEST(ColorDeathTest, InvalidHexTextsAreBrokenInvariants) {
    EXPECT_EXIT(rilk::hex_to_rgb("#fff"), testing::ExitedWithCode(101), "invalid hex colour text");
    EXPECT_EXIT(rilk::hex_pairs_to_rgb("gg0000"), testing::ExitedWithCode(101),
                "invalid hex colour text");
}

}  // namespace
