/*
 * Checks the colorshift effect, which runs a colour spectrum over the characters a set number of
 * times and then, unless told to skip it, blends them into their final colours. Tests build the
 * effect, read the prepared scenes gradient and final_gradient, and run it to the end to count
 * ticks and read the last frame. spectrum_of makes the expected colours apart from the effect,
 * with steps and looping that must match the options passed. rotated_spectrum is also called
 * directly, with fractions that include values outside 0 to 1.
 */
#include "effects/colorshift.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

ColorShift& effect_of(Built& b) {
    return dynamic_cast<ColorShift&>(*b.effect);
}

const Scene& scene(Built& b, CharId id, const char* name) {
    const Scene* s = b.ch(id).animation.scenes.get(name);
    // A missing scene becomes an exception carrying its name, which gtest reports as a failure,
    // instead of a null pointer used by the caller. The returned reference points into b.
    if (s == nullptr) throw std::runtime_error(std::string("no scene ") + name);
    return *s;
}

std::vector<Color> spectrum_of(const std::vector<std::string>& stops, std::int64_t steps,
                               bool looping) {
    // Each pair of neighbouring stops adds steps colours, plus one to close: two stops with 4
    // steps give 5. Looping adds the way back to the first stop, so the same input gives 9, and
    // seven stops with 12 steps give 7 x 12 + 1 = 85.
    std::vector<Color> colors;
    for (const auto& s : stops) colors.push_back(Color::parse(s).value());
    return Gradient::make(colors, {steps}, false, looping).value().spectrum;
}

// Each character's colour in the last frame.
void expect_last_colors(Built& b, const std::string& last, std::uint32_t cols, std::uint32_t rows,
                        const std::vector<Color>& expected, const std::string& where) {
    // expected runs in step with input_ids, so callers must fill it in that order with an entry
    // for each id. Reading the drawn frame checks what is put out, not just the stored visuals.
    const auto cells = cells_of(last, cols, rows);
    for (std::size_t i = 0; i < b.ctx.terminal.input_ids.size(); ++i) {
        const Character& ch = b.ch(b.ctx.terminal.input_ids[i]);
        const ssaver::Cell& cell = cell_at(cells, cols, rows, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol)) << where << " #" << i;
        EXPECT_EQ(cell.fg, rgb_of(expected[i])) << where << " #" << i;
    }
}

TEST(ColorShift, DefaultsRunEachCharacterThreeTimesThenBlendIntoTheFinalGradient) {
    Built b = must_build("colorshift", {}, "AB\nCD", host_config(6, 4));
    const std::vector<Color> spectrum = spectrum_of(
        {"e81416", "ffa500", "faeb36", "79c314", "487de7", "4b369d", "70369d"}, 12, true);
    ASSERT_EQ(spectrum.size(), 85u);
    for (const CharId id : b.ctx.terminal.input_ids) {
        EXPECT_TRUE(b.ch(id).visible);
        const Scene& gradient = scene(b, id, "gradient");
        ASSERT_EQ(gradient.frames.size(), 85u);
        // 85 frames in 170 ticks are 2 ticks a frame; the blend's 9 frames keep the same pace and
        // make 18.
        EXPECT_EQ(gradient.total_ticks, 170u);
        const Scene& blend = scene(b, id, "final_gradient");
        ASSERT_EQ(blend.frames.size(), 9u);
        EXPECT_EQ(blend.total_ticks, 18u);
        // The blend starts on the run's last colour.
        EXPECT_EQ(fg_hex(blend.frames[0]), fg_hex(gradient.frames.back()));
    }
    InputResult<FinalGradient> final = make_final_gradient(
        b.ctx, effect_of(b).config().final_gradient_stops,
        effect_of(b).config().final_gradient_steps, GradientDirection::Vertical);
    ASSERT_TRUE(final.ok());
    // Worked out from a gradient made with the effect's own stops and steps, in the order
    // expect_last_colors needs.
    std::vector<Color> finals;
    for (const CharId id : b.ctx.terminal.input_ids)
        finals.push_back(*final.value().color_at(b.ch(id).input_coord));

    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    // Three runs of 170 and one blend of 18 come to 528 frames. That is the time of a single
    // character, so all of them must run side by side.
    EXPECT_EQ(run.frames.size(), 3u * 170u + 18u);
    for (const CharId id : b.ctx.terminal.input_ids) EXPECT_EQ(effect_of(b).cycles_done(id), 3);
    expect_last_colors(b, run.frames.back(), 6, 4, finals, "defaults");
    EXPECT_FALSE(b.next().has_value());
}

TEST(ColorShift, StartColourFollowsTheTravelDirection) {
    // Ten colours, red to blue: the start index is trunc(fraction x 10), 10 meaning 0.
    const std::vector<std::string> gradient{"--gradient-stops", "ff0000", "0000ff",
                                            "--gradient-steps", "9",      "--no-loop"};
    const std::string block = "ABCDEFGHIJ\nKLMNOPQRST\nUVWXYZabcd\nefghijklmn";  // fills 10x4
    struct Case {
        std::vector<std::string> args;
        std::string text;
        std::uint32_t cols, rows;
        Coord coord;
        std::size_t start;
    };
    // Row 1 of 4 gives 0.25 x 10 = 2.5, so index 2; row 4 gives 10, which wraps to 0. Diagonal
    // adds both parts, (3 + 2) / (10 + 4) = 0.357, index 3. Reversed, row 1 shifts by -2 and
    // starts at 10 - 2 = 8.
    const Case cases[] = {
        {{"--travel-direction", "vertical"}, block, 10, 4, {1, 1}, 2},
        {{"--travel-direction", "vertical"}, block, 10, 4, {7, 2}, 5},
        {{"--travel-direction", "vertical"}, block, 10, 4, {3, 4}, 0},
        {{"--travel-direction", "horizontal"}, block, 10, 4, {3, 2}, 3},
        {{"--travel-direction", "horizontal"}, block, 10, 4, {10, 1}, 0},
        {{"--travel-direction", "diagonal"}, block, 10, 4, {3, 2}, 3},  // 5 / 14
        // Radial over a 3x3 text: x and y within the text, rows counted twice.
        {{}, "ABC\nDEF\nGHI", 3, 3, {1, 1}, 3},
        {{}, "ABC\nDEF\nGHI", 3, 3, {3, 1}, 5},
        {{}, "ABC\nDEF\nGHI", 3, 3, {2, 3}, 9},
        {{}, "X", 3, 3, {0, 0}, 0},  // a lone character's fraction is exactly 1
        // Reversed: a shift of -2 splits at 8; a shift of -10 leaves the spectrum as it is.
        {{"--travel-direction", "vertical", "--reverse-travel-direction"}, block, 10, 4, {1, 1}, 8},
        {{"--travel-direction", "horizontal", "--reverse-travel-direction"},
         block,
         10,
         4,
         {10, 3},
         0},
        {{"--travel-direction", "horizontal", "--no-travel"}, block, 10, 4, {7, 3}, 0},
    };
    // Has to be made with the steps and looping of the shared arguments above, 9 and off, or the
    // frames cannot line up.
    const std::vector<Color> spectrum = spectrum_of({"ff0000", "0000ff"}, 9, false);
    ASSERT_EQ(spectrum.size(), 10u);
    for (const Case& c : cases) {
        std::vector<std::string> args = gradient;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string where = c.text + " " + std::to_string(c.coord.column) + "," +
                                  std::to_string(c.coord.row) + " " +
                                  (c.args.empty() ? "radial" : c.args.back());
        Built b = must_build("colorshift", args, c.text, host_config(c.cols, c.rows));
        // Coordinate 0,0: the only input character.
        const std::optional<CharId> id = c.coord.column == 0
                                             ? std::optional(b.ctx.terminal.input_ids[0])
                                             : b.ctx.terminal.character_at(c.coord);
        ASSERT_TRUE(id.has_value()) << where;
        const Scene& run = scene(b, *id, "gradient");
        ASSERT_EQ(run.frames.size(), 10u) << where;
        // All ten frames are compared, so the colours must wrap past the end in order: a start of
        // 8 reads 8, 9, 0, 1 and on to 7.
        for (std::size_t k = 0; k < 10; ++k)
            ASSERT_EQ(fg_hex(run.frames[k]), hex_of(spectrum[(c.start + k) % 10]))
                << where << " frame " << k;
    }
}

TEST(ColorShift, RotationSplitsBySignedShift) {
    std::vector<Color> spectrum = spectrum_of({"ff0000", "0000ff"}, 84, false);  // 85 colours
    struct Case {
        double fraction;
        bool reverse;
        std::size_t start;
    };
    // With 85 colours, 0.5 gives 42.5 and so 42. The 3.5 / 85 lands halfway between whole numbers,
    // so rounding noise cannot change the truncated 3, and reversed it starts at 85 - 3 = 82.
    // Fractions of 1 and 2, and NaN, must leave the first colour in front.
    const Case cases[] = {{0.0, false, 0},         {1.0, false, 0}, {0.5, false, 42},
                          {3.5 / 85, true, 82},    {2.0, false, 0}, {2.0, true, 0},
                          {std::nan(""), false, 0}};
    for (const Case& c : cases) {
        const std::vector<Color> rotated = rotated_spectrum(spectrum, c.fraction, c.reverse);
        ASSERT_EQ(rotated.size(), 85u);
        // Only the first colour is compared; the order of the rest is covered by the travel
        // direction test above.
        EXPECT_EQ(hex_of(rotated[0]), hex_of(spectrum[c.start])) << c.fraction << " " << c.reverse;
    }
}

TEST(ColorShift, CyclesDecideBetweenAnotherRunTheBlendOrStopping) {
    // Two colours of one tick each, no travel: a run lasts 2 ticks, the blend 9.
    const std::vector<std::string> base{"--gradient-stops",
                                        "ff0000",
                                        "0000ff",
                                        "--gradient-steps",
                                        "1",
                                        "--no-loop",
                                        "--no-travel",
                                        "--gradient-frames",
                                        "1",
                                        "--final-gradient-stops",
                                        "00ff00"};
    struct Case {
        std::vector<std::string> args;
        std::int64_t runs;
        std::size_t ticks;
        std::string last;
    };
    // The ticks are runs x 2, plus 9 when the blend follows: 11, 15 and 4. Without the blend the
    // last frame stays on the run's last colour, the second stop, because looping is off.
    const Case cases[] = {
        {{"--cycles", "1"}, 1, 2 + 9, "00ff00"},
        {{"--cycles", "3"}, 3, 3 * 2 + 9, "00ff00"},
        {{"--cycles", "2", "--skip-final-gradient"}, 2, 2 * 2, "0000ff"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = base;
        args.insert(args.end(), c.args.begin(), c.args.end());
        Built b = must_build("colorshift", args, "AB\nC", host_config(4, 3));
        const Frames run = run_all(b.ctx, *b.effect);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.frames.size(), c.ticks) << c.args[1];
        std::vector<Color> expected;
        for (const CharId id : b.ctx.terminal.input_ids) {
            EXPECT_EQ(effect_of(b).cycles_done(id), c.runs) << c.args[1];
            // The single final stop makes the end colour the same everywhere, so one value serves
            // for all ids.
            expected.push_back(Color::parse(c.last).value());
        }
        expect_last_colors(b, run.frames.back(), 4, 3, expected, c.args[1]);
    }
}

TEST(ColorShift, LoopingReturnsToTheFirstStop) {
    const std::vector<Color> looped = spectrum_of({"ff0000", "0000ff"}, 4, true);
    ASSERT_EQ(looped.size(), 9u);
    for (const bool no_loop : {false, true}) {
        std::vector<std::string> args{"--gradient-stops", "ff0000", "0000ff",
                                      "--gradient-steps", "4",      "--no-travel"};
        if (no_loop) args.push_back("--no-loop");
        Built b = must_build("colorshift", args, "A", host_config(3, 3));
        const Scene& run = scene(b, b.ctx.terminal.input_ids[0], "gradient");
        // Looping is the default, so leaving the flag out gives the longer run that ends on the
        // colour it began with, and repeated runs join without a jump.
        ASSERT_EQ(run.frames.size(), no_loop ? 5u : 9u);
        EXPECT_EQ(fg_hex(run.frames.back()), no_loop ? "0000ff" : "ff0000");
    }
}

TEST(ColorShift, DynamicHandlingBlendsIntoTheInputColours) {
    TerminalConfig config = host_config(6, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // "a" plain, "b" green foreground, "c" red background only.
    Built b = must_build("colorshift", {"--no-travel"},
                         "a\x1b[38;2;0;200;0mb\x1b[0m\x1b[48;2;200;0;0mc\x1b[0m", config);
    const auto& ids = b.ctx.terminal.input_ids;
    const Scene& plain = scene(b, ids[0], "final_gradient");
    // No input colour means no target for a blend, so a single colourless frame takes its place.
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
    EXPECT_EQ(bg_hex(plain.frames[0]), std::nullopt);
    const Scene& green = scene(b, ids[1], "final_gradient");
    ASSERT_EQ(green.frames.size(), 9u);
    // 200 is c8 in hex, so the blend ends exactly on the input colour. The channel the input left
    // unset ends empty: the background here, the foreground for c.
    EXPECT_EQ(fg_hex(green.frames.back()), "00c800");
    EXPECT_EQ(bg_hex(green.frames.back()), std::nullopt);
    const Scene& red = scene(b, ids[2], "final_gradient");
    ASSERT_EQ(red.frames.size(), 9u);
    EXPECT_EQ(fg_hex(red.frames.back()), std::nullopt);
    EXPECT_EQ(bg_hex(red.frames.back()), "c80000");
}

TEST(ColorShift, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--cycles", "0"},
         "invalid value '0' for '--cycles <CYCLES>': 0 is not a valid value. Argument must be an "
         "int > 0."},
        {{"--gradient-frames", "x"},
         "invalid value 'x' for '--gradient-frames <GRADIENT_FRAMES>': invalid int value: 'x'"},
        {{"--travel-direction", "up"},
         "invalid value 'up' for '--travel-direction <TRAVEL_DIRECTION>': invalid gradient "
         "direction: 'up'"},
        {{"--gradient-steps", "0"},
         "invalid value '0' for '--gradient-steps <GRADIENT_STEPS>...': 0 is not a valid value. "
         "Argument must be an int > 0."},
    };
    for (const Case& c : cases) {
        auto built = build_with("colorshift", c.args, "AB", host_config(10, 3));
        // A refused option makes build_with return the message in place of an effect. The check
        // comes before std::get, which would throw on the other alternative.
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
