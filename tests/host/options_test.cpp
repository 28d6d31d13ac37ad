/*
 * Checks how command-line arguments turn into options or error messages, how grid and canvas sizes
 * are held to a cell budget, and what the usage text and banner look like. Most parse cases go
 * through two helpers, one for argument lists that must be accepted and one for those that must
 * fail; cases that need the raw result, such as help, call parse_args directly. The tests share no
 * state, and most are tables of inputs with the exact value or message expected.
 */
#include "main/options.hpp"

#include <gtest/gtest.h>

#include "hostmain_test_support.hpp"

namespace ssaver {
namespace {

using Args = std::vector<std::string>;

// On failure the error is recorded and default options are returned, so the calling test carries
// on. A help request counts as a failure here too, since help is a successful parse with no
// options to check.
Options parse_ok(const Args& args) {
    auto r = parse_args(args);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().full());
    EXPECT_FALSE(r.ok() && r->help);
    return r.ok() ? r->options : Options{};
}

// An unexpected success yields an empty string after recording the failure, so the comparison in
// the caller fails as well.
std::string parse_err(const Args& args) {
    auto r = parse_args(args);
    EXPECT_FALSE(r.ok());
    return r.ok() ? "" : r.error().message();
}

TEST(ParseArgs, Defaults) {
    Options o = parse_ok({});
    EXPECT_FALSE(o.seed);
    EXPECT_EQ(o.anchor_canvas, "c");
    EXPECT_EQ(o.anchor_text, "c");
    EXPECT_FALSE(o.input);
    EXPECT_FALSE(o.effect);
    EXPECT_EQ(o.frames, 30u);
    EXPECT_EQ(o.cols, 0);
    EXPECT_EQ(o.rows, 0);
    EXPECT_FALSE(o.force);
    EXPECT_FALSE(o.headless);
    EXPECT_TRUE(o.reuse_canvas && o.no_eol && o.no_restore_cursor);
}

TEST(ParseArgs, ValuesInlineOrNext) {
    struct Case {
        Args args;
        std::int32_t cols;
    };
    // A value may follow '=' or be the next argument, a leading '+' is accepted, and the last of
    // repeated options wins.
    for (const Case& c :
         {Case{{"--cols=120"}, 120}, Case{{"--cols", "120"}, 120}, Case{{"--cols", "+7"}, 7},
          Case{{"--cols", "-2147483648"}, INT32_MIN}, Case{{"--cols=1", "--cols=2"}, 2}}) {
        EXPECT_EQ(parse_ok(c.args).cols, c.cols) << c.args[0];
    }
    // Frames are read as a signed 32-bit number and negatives become 0, so -5 is accepted while
    // 2147483648 is an error.
    EXPECT_EQ(parse_ok({"--frames", "-5"}).frames, 0u);
    EXPECT_EQ(parse_ok({"--frames=2147483647"}).frames, 2147483647u);
    EXPECT_EQ(parse_ok({"--seed", "+7"}).seed, 7u);
    EXPECT_EQ(parse_ok({"--seed=18446744073709551615"}).seed, UINT64_MAX);
    // The split is at the first '=', so the value keeps any later one.
    EXPECT_EQ(parse_ok({"--input=a=b"}).input, "a=b");
    // The next argument is taken as the value even when it looks like an option.
    EXPECT_EQ(parse_ok({"-i", "-x"}).input, "-x");
    EXPECT_EQ(parse_ok({"--input-file", "f"}).input, "f");
    EXPECT_EQ(parse_ok({"--anchor-canvas", "zz"}).anchor_canvas, "zz");
}

TEST(ParseArgs, FlagsAndEffect) {
    Options o = parse_ok({"force", "--headless=no", "--effect", "--headless"});
    EXPECT_TRUE(o.force);
    EXPECT_TRUE(o.headless);  // from --headless=no: flags ignore an inline value
    EXPECT_EQ(o.effect, "--headless");

    // Without the earlier --headless=no the flag stays off, which shows that --effect consumed the
    // word as its value.
    o = parse_ok({"--effect", "--headless"});
    EXPECT_FALSE(o.headless);
    EXPECT_EQ(o.effect, "--headless");

    // A later -R clears the effect, whereas an empty inline value still counts as an effect being
    // set.
    EXPECT_FALSE(parse_ok({"--effect=beams", "-R"}).effect);
    EXPECT_EQ(parse_ok({"--effect="}).effect, "");
}

TEST(ParseArgs, Errors) {
    struct Case {
        Args args;
        std::string message;
    };
    // Short options take no inline value, names are case-sensitive, and the first bad argument
    // ends the parse, even ahead of a later -h. Messages name --input for its alias --input-file,
    // and an escape byte is shown as the text \x1b.
    const Case cases[] = {
        {{"-i=x"}, "unknown arg -i=x"},
        {{""}, "unknown arg "},
        {{"--Cols=3"}, "unknown arg --Cols=3"},
        {{"--bogus=1"}, "unknown arg --bogus=1"},
        {{"--bogus", "-h"}, "unknown arg --bogus"},
        {{"--cols"}, "--cols needs a value"},
        {{"--input-file"}, "--input needs a value"},
        {{"--cols="}, "--cols expects an integer, got ''"},
        {{"--cols", " 1"}, "--cols expects an integer, got ' 1'"},
        {{"--rows", "-"}, "--rows expects an integer, got '-'"},
        {{"--frames", "2147483648"}, "--frames expects an integer, got '2147483648'"},
        {{"--canvas-width", "-2147483649"}, "--canvas-width expects an integer, got '-2147483649'"},
        {{"--seed", "-1"}, "--seed expects an integer, got '-1'"},
        {{"--seed", "18446744073709551616"},
         "--seed expects an integer, got '18446744073709551616'"},
        {{"--cols", "x", "--bogus"}, "--cols expects an integer, got 'x'"},
        {{"--bad\x1b[31m"}, "unknown arg --bad\\x1b[31m"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_err(c.args), c.message) << c.message;
}

// A grid or canvas past the engine's cell budget is an argument error, never a stop inside it.
TEST(ParseArgs, SizesPastTheCellBudget) {
    struct Case {
        Args args;
        std::string message;  // empty: accepted
    };
    // The budget is 1024 x 1024 = 1048576 cells, so 1025 x 1024 = 1049600 fails. A canvas side
    // that isn't given is taken from the grid. Products are judged on the final values: 2000
    // columns replaced by 80 pass with 1024 rows.
    const Case cases[] = {
        {{"--cols", "2147483647", "--rows", "1"},
         "--cols must be at most 1048576, got '2147483647'"},
        {{"--canvas-height=+1048577"}, "--canvas-height must be at most 1048576, got '+1048577'"},
        {{"--cols", "1025", "--rows", "1024"},
         "--cols and --rows must make at most 1048576 cells, got 1025 x 1024"},
        {{"--canvas-width", "4096", "--canvas-height", "4096"},
         "--canvas-width and --canvas-height must make at most 1048576 cells, got 4096 x 4096"},
        {{"--canvas-width", "2048", "--rows", "1024"},
         "--canvas-width and --rows must make at most 1048576 cells, got 2048 x 1024"},
        // The headless run's default grid is 80 x 24.
        {{"--headless", "--canvas-width", "50000"},
         "--canvas-width and --rows must make at most 1048576 cells, got 50000 x 24"},
        {{"--cols", "1024", "--rows", "1024"}, ""},
        {{"--cols", "1048576", "--rows", "1"}, ""},
        // The grid of a small canvas may be large, and the other way round, within the budget.
        {{"--cols", "1024", "--rows", "1024", "--canvas-width", "10", "--canvas-height", "10"}, ""},
        // The other side comes from the output: checked once it is known.
        {{"--canvas-width", "50000"}, ""},
        {{"--cols", "2000", "--cols", "80", "--rows", "1024"}, ""},
    };
    for (const Case& c : cases) {
        auto r = parse_args(c.args);
        EXPECT_EQ(r.ok() ? "" : r.error().message(), c.message) << c.args[1];
    }
}

TEST(CheckGridSize, GridAndCanvasFromAnOutput) {
    struct Case {
        std::int32_t canvas_width, canvas_height, cols, rows;
        std::string message;  // empty: accepted
    };
    // A canvas side of 0 takes the grid's size, so 50000 x 0 on 33 rows is judged as 50000 x 33 =
    // 1650000 cells.
    const Case cases[] = {
        {0, 0, 1024, 1024, ""},
        {0, 0, 0, 0, ""},  // sizes below 1 count as 1
        {0, 0, 2000, 1000, "a grid of 2000 x 1000 cells is too large: at most 1048576 cells"},
        {50000, 0, 137, 33, "a canvas of 50000 x 33 cells is too large: at most 1048576 cells"},
        {10, 10, 1024, 1024, ""},
    };
    for (const Case& c : cases) {
        Options o;
        o.canvas_width = c.canvas_width;
        o.canvas_height = c.canvas_height;
        Status st = check_grid_size(o, c.cols, c.rows);
        EXPECT_EQ(st.ok() ? "" : st.error().full(), c.message) << c.cols << " x " << c.rows;
    }
}

TEST(ParseArgs, HelpStopsTheParse) {
    // What follows the help option would fail by itself: an unknown argument, and --cols without a
    // value.
    for (const Args& args : {Args{"-h", "--bogus"}, Args{"--cols=3", "--help", "--cols"}}) {
        auto r = parse_args(args);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->help);
    }
}

TEST(ParseArgs, EffectListsSplitAndReplace) {
    using L = std::vector<std::string>;
    // Commas and whitespace, including Unicode spaces, both separate names; empty pieces are
    // dropped and case is kept.
    EXPECT_EQ(parse_effect_list("beams, wipe"), (L{"beams", "wipe"}));
    EXPECT_EQ(parse_effect_list("beams,,wipe"), (L{"beams", "wipe"}));
    EXPECT_EQ(parse_effect_list(" \t\nBeams\u00a0rain\u3000wipe ,"), (L{"Beams", "rain", "wipe"}));
    EXPECT_EQ(parse_effect_list(""), L{});
    Options o = parse_ok(
        {"--include-effects", "beams, wipe", "--include-effects=rain", "--exclude-effects", "x"});
    EXPECT_EQ(o.include_effects, L{"rain"});
    EXPECT_EQ(o.exclude_effects, L{"x"});
}

TEST(UsageText, TwentyNineLinesWithAlignedDescriptions) {
    std::vector<std::string> lines;
    std::string_view rest = kUsageText;
    // The loop below relies on this final newline: without one, find returns npos, npos + 1 wraps
    // to 0, and the text would never shrink.
    ASSERT_EQ(rest.back(), '\n');
    while (!rest.empty()) {
        auto nl = rest.find('\n');
        lines.emplace_back(rest.substr(0, nl));
        rest.remove_prefix(nl + 1);
    }
    ASSERT_EQ(lines.size(), 29u);
    EXPECT_EQ(lines[0], "tovarin-launch-screensaver \u2014 Tovarin screensaver (Wayland + rilk)");
    for (int i = 8; i <= 25; ++i) {
        const std::string& l = lines[i];
        // Stops the test on a short line before the fixed indexes below are read; index 26 is
        // column 27.
        ASSERT_GT(l.size(), 27u) << l;
        // Two spaces, the option, padding: the description starts at column 27.
        EXPECT_EQ(l.substr(0, 2), "  ") << l;
        EXPECT_EQ(l[25], ' ') << l;
        EXPECT_NE(l[26], ' ') << l;
    }
}

TEST(Banner, MatchesTheAssetFile) {
    EXPECT_EQ(kBanner.size(), 263u);
    EXPECT_EQ(testing_support::read_file(SSAVER_SOURCE_DIR "/assets/screensaver.txt"), kBanner);
}

}  // namespace
}  // namespace ssaver
