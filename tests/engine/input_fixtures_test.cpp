// Coloured texts made by common terminal tools (see tests/fixtures/input_fixtures.README).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/terminal.hpp"

namespace rilk {
namespace {

// Binary mode keeps a fixture's CR LF pairs as they are. A file that cannot be opened gives an
// empty string, which the caller catches with ASSERT_FALSE(text.empty()).
std::string read_fixture(const std::string& name) {
    std::ifstream in(std::string(SSAVER_TEST_DIR) + "/fixtures/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The text with its SGR sequences removed, split into lines (a CR before LF dropped), trailing
// blank lines removed: where every character must land, independent of the parser.
std::vector<std::string> plain_lines(const std::string& text) {
    std::string stripped;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Skips from ESC up to the next 'm', and the loop's own ++i steps over the 'm'. This holds
        // for SGR sequences; one ending in another letter would swallow text up to the next 'm'.
        if (text[i] == '\x1b') {
            while (i < text.size() && text[i] != 'm') ++i;
            continue;
        }
        stripped += text[i];
    }
    std::vector<std::string> lines;
    std::stringstream ss(stripped);
    for (std::string line; std::getline(ss, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    // An empty line and one of spaces both give npos, so both are dropped. The number of lines
    // left must equal the canvas height, which is also what rows are counted from.
    while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos)
        lines.pop_back();
    return lines;
}

// UTF-8 text split into its characters.
std::vector<std::string> chars_of(const std::string& s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells the length, so the input must be valid UTF-8: 0xe2 of "\xe2\x96\x84"
        // is at least 0xE0 and below 0xF0, giving 3 bytes.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// Spot check of one character. Columns count from 1 at the left and rows from 1 at the bottom, so
// {1, 1} is the start of the last line.
struct ColourCheck {
    Coord at;
    std::string symbol;
    Color fg;
    bool bold;
};

struct Fixture {
    const char* file;
    std::vector<ColourCheck> checks;
    std::size_t coloured_spaces = 0;  // spaces with a colour are input characters too
};

Color X(int n) {
    return Color::from_xterm(static_cast<std::uint8_t>(n));
}
Color rgb(int r, int g, int b) {
    return Color::from_rgb(std::uint8_t(r), std::uint8_t(g), std::uint8_t(b));
}

TEST(InputFixtures, ParseAndPlaceEveryCharacterWithItsColour) {
    const std::vector<Fixture> fixtures = {
        {"input_toilet_gay.txt",
         {{{2, 5}, "\xe2\x96\x84", X(9), true},
          {{7, 5}, "\xe2\x96\x84", X(14), true},
          {{11, 5}, "\xe2\x96\x80", X(13), true}}},
        {"input_toilet_metal.txt",
         {{{1, 3}, "\xe2\x94\x8f", X(12), true}, {{1, 1}, "\xe2\x95\xb9", X(4), false}}},
        {"input_toilet_border_crlf.txt",
         {{{1, 6}, "\xe2\x94\x8c", X(13), true}, {{1, 1}, "\xe2\x94\x94", X(12), true}}},
        {"input_lolcat_truecolor.txt",
         {{{1, 2}, "T", rgb(213, 4, 166), false},
          {{1, 1}, "s", rgb(182, 1, 200), false},
          {{12, 1}, "r", rgb(50, 79, 253), false},
          {{7, 1}, " ", rgb(107, 29, 246), false}},
         1},
    };
    TerminalConfig config;
    // With -1 for both sizes the canvas takes its size from the text, as the height check below
    // relies on. The SW anchor puts the text in the lower left corner, so cells follow directly
    // from line and character index.
    config.canvas_width = -1;
    config.canvas_height = -1;
    config.ignore_terminal_dimensions = true;
    config.anchor_text = Anchor::SW;
    for (const auto& f : fixtures) {
        SCOPED_TRACE(f.file);
        const std::string text = read_fixture(f.file);
        ASSERT_FALSE(text.empty());
        auto built = Terminal::create(text, config);
        ASSERT_TRUE(built) << built.error().display();
        const Terminal& t = built.value();

        const auto lines = plain_lines(text);
        const auto n = static_cast<std::int64_t>(lines.size());
        EXPECT_EQ(t.canvas.height, n);
        std::size_t expected_inputs = 0;
        for (std::int64_t i = 0; i < n; ++i) {
            const auto chars = chars_of(lines[static_cast<std::size_t>(i)]);
            for (std::size_t k = 0; k < chars.size(); ++k) {
                // Spaces are left out of the count here because plain_lines has lost their
                // colours; the coloured ones are added through coloured_spaces when input_ids is
                // checked.
                if (chars[k] == " ") continue;
                ++expected_inputs;
                // Lines run from the top but rows from the bottom: with n = 5, line i = 0 lands on
                // row 5 and line i = 4 on row 1. Column is k + 1.
                const Coord at{static_cast<std::int64_t>(k) + 1, n - i};
                const auto id = t.character_at(at);
                ASSERT_TRUE(id) << at.column << "," << at.row;
                EXPECT_EQ(t.characters()[*id].symbol, chars[k]) << at.column << "," << at.row;
                EXPECT_TRUE(t.characters()[*id].from_input);
                // Holds because the fixtures colour each visible character, so a missing colour
                // here means that the parser lost one.
                EXPECT_TRUE(t.characters()[*id].animation.input_fg) << at.column << "," << at.row;
            }
        }
        EXPECT_EQ(t.input_ids.size(), expected_inputs + f.coloured_spaces);

        for (const auto& c : f.checks) {
            const auto id = t.character_at(c.at);
            ASSERT_TRUE(id);
            const Character& ch = t.characters()[*id];
            EXPECT_EQ(ch.symbol, c.symbol) << c.at.column << "," << c.at.row;
            ASSERT_TRUE(ch.animation.input_fg);
            EXPECT_EQ(ch.animation.input_fg->rgb, c.fg.rgb) << c.at.column << "," << c.at.row;
            // Compared apart from rgb, since a palette colour and a direct one can share the same
            // rgb value.
            EXPECT_EQ(ch.animation.input_fg->xterm_color, c.fg.xterm_color);
            EXPECT_EQ(ch.animation.input_bold, c.bold) << c.at.column << "," << c.at.row;
        }
    }
}

}  // namespace
}  // namespace rilk
