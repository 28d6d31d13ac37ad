/*
 * Builds the highlight effect through the harness and checks when each group flares, the colours a
 * flare passes through, the text on screen, and the options. The helpers reach past the frame text
 * into the built effect: one gives its stepper, whose items are the direction groups, another a
 * character's "highlight" scene. Scenes and groups exist once the build is done, so several checks
 * read them without drawing a frame. Timing and on-screen checks run the effect to its end, which
 * uses up that build, so each starts from a fresh one.
 */
#include "effects/highlight.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// Casting to a reference makes a wrong effect throw std::bad_cast instead of yielding a null
// pointer. The result lives inside `b` and must not outlive it.
Highlight& effect_of(Built& b) {
    return dynamic_cast<Highlight&>(*b.effect);
}

// Throws when the scene is missing, because gtest's ASSERT macros work only in functions returning
// void; the exception fails the calling test. The reference points into `b`.
const Scene& flare_of(Built& b, CharId id) {
    const Scene* s = b.ch(id).animation.scenes.get("highlight");
    if (s == nullptr) throw std::runtime_error("no highlight scene");
    return *s;
}

// Newlines go between rows only, so the text has exactly `rows` lines and no empty last one.
std::string block(std::size_t cols, std::size_t rows) {
    std::string text;
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0) text += '\n';
        text += std::string(cols, 'x');
    }
    return text;
}

// The tick (1-based) in which each direction group starts to flare; 0 = never.
std::vector<std::size_t> start_ticks(Built& b, std::size_t& ticks) {
    // Held by reference during the run while `started` is sized once, so this relies on the
    // stepper keeping its groups in place as it advances.
    const auto& groups = effect_of(b).stepper()->items;
    std::vector<std::size_t> started(groups.size(), 0);
    ticks = 0;
    while (b.next()) {
        ++ticks;
        // The first member stands for its whole group, so no group may be empty. Counting ticks
        // from 1 leaves 0 free to mean "not started".
        for (std::size_t g = 0; g < groups.size(); ++g)
            if (started[g] == 0 && b.ch(groups[g][0]).animation.active_scene) started[g] = ticks;
    }
    return started;
}

TEST(Highlight, TheSweepCoversAllGroupsInExactlyAHundredTicks) {
    // 80 by 24: 103 diagonals.
    Built b = must_build("highlight", {}, block(80, 24), host_config(80, 24));
    // A block of 80 columns and 24 rows has 80 + 24 - 1 = 103 diagonals.
    ASSERT_EQ(effect_of(b).stepper()->items.size(), 103u);
    std::size_t ticks = 0;
    const std::vector<std::size_t> started = start_ticks(b, ticks);
    EXPECT_EQ(started.front(), 10u);
    EXPECT_EQ(started.back(), 100u);
    // Half the ticks start half the groups, rounded down: 103 / 2 gives 51.
    EXPECT_EQ(std::count_if(started.begin(), started.end(),
                            [](std::size_t t) { return t > 0 && t <= 50; }),
              51);
    // Neighbours may be equal: 103 groups start within ticks 10 to 100, so some share a tick. As
    // the first is 10, a group that never started (0) would break the order.
    for (std::size_t g = 1; g < started.size(); ++g) EXPECT_LE(started[g - 1], started[g]);
    // The last flare starts in tick 100 and plays its 30 ticks.
    EXPECT_EQ(ticks, 129u);
    EXPECT_FALSE(b.next().has_value());

    // One group flares when the value reaches 1, in tick 100.
    Built one = must_build("highlight", {}, "X", host_config(3, 1));
    const std::vector<std::size_t> lone = start_ticks(one, ticks);
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0], 100u);
}

TEST(Highlight, EachCharacterFlaresToItsBrightenedColourAndBack) {
    struct Case {
        std::vector<std::string> args;
        std::string base;
        std::string bright;
        std::size_t frames;
    };
    // A single gradient stop gives all characters one base colour, whatever their position, so the
    // expected colours can be constants. The frame count is the width plus 7: 15 for the default
    // 8, and 9 for 2.
    const Case cases[] = {
        {{"--final-gradient-stops", "336699"},
         "336699",
         hex_of(scale_lightness(Color::parse("336699").value(), 1.75)),
         15},
        {{"--final-gradient-stops", "336699", "--highlight-brightness", "0.5", "--highlight-width",
          "2"},
         "336699",
         hex_of(scale_lightness(Color::parse("336699").value(), 0.5)),
         9},
        // White cannot get lighter: no visible flare.
        {{"--final-gradient-stops", "ffffff"}, "ffffff", "ffffff", 15},
    };
    for (const Case& c : cases) {
        Built b = must_build("highlight", c.args, "AB\nCD", host_config(4, 2));
        for (const CharId id : b.ctx.terminal.input_ids) {
            EXPECT_TRUE(b.ch(id).visible);
            const Scene& scene = flare_of(b, id);
            // Has to stop the test on a mismatch, since the loop below indexes frames up to
            // c.frames - 1.
            ASSERT_EQ(scene.frames.size(), c.frames) << c.args.back();
            const std::size_t last = c.frames - 1;
            for (std::size_t k = 0; k < c.frames; ++k) {
                // Two ticks a frame make the default flare 15 * 2 = 30 ticks long, the length the
                // sweep test counts on.
                EXPECT_EQ(scene.frames[k].duration, 2);
                // Three steps up, the width's steps on the bright colour, three steps down.
                if (k >= 3 && k <= last - 3) {
                    EXPECT_EQ(fg_hex(scene.frames[k]), c.bright) << k;
                }
            }
            EXPECT_EQ(fg_hex(scene.frames[0]), c.base);
            EXPECT_EQ(fg_hex(scene.frames[last]), c.base);
        }
    }
}

TEST(Highlight, TheWholeTextShowsInItsFinalColoursInEveryFrame) {
    Built b = must_build("highlight", {"--highlight-direction", "column_left_to_right"},
                         "Hello\nworld", host_config(7, 4));
    const HighlightConfig& config = effect_of(b).config();
    // The expected colours are computed again from the effect's own configuration and context,
    // then looked up by input coordinate.
    InputResult<FinalGradient> final =
        make_final_gradient(b.ctx, config.final_gradient_stops, config.final_gradient_steps,
                            config.final_gradient_direction);
    ASSERT_TRUE(final.ok());
    const Frames run = run_all(b.ctx, *b.effect);
    // A run cut off at the frame cap would make the last stored frame an arbitrary one, not the
    // settled end.
    ASSERT_TRUE(run.finished);
    for (std::size_t tick = 0; tick < run.frames.size(); ++tick) {
        const auto cells = cells_of(run.frames[tick], 7, 4);
        // Colours are compared only in the first and last frames; in between, a flaring character
        // may differ from its final colour, so just its symbol is checked.
        const bool settled = tick == 0 || tick + 1 == run.frames.size();
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            const ssaver::Cell& cell = cell_at(cells, 7, 4, ch.input_coord);
            ASSERT_EQ(cell.ch, first_code_point(ch.symbol)) << tick;
            if (settled) {
                EXPECT_EQ(cell.fg, rgb_of(*final.value().color_at(ch.input_coord))) << tick;
            }
        }
    }
}

// Under dynamic handling "a" brings no colours and "b" only a background. Neither has a foreground
// to brighten, and each scene is a single two-tick or background-only frame rather than a ramp.
TEST(Highlight, DynamicCharacterWithoutColoursFlaresInOneFrame) {
    TerminalConfig config = host_config(4, 1);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("highlight", {}, "a\x1b[48;2;200;0;0mb\x1b[0m", config);
    const Scene& plain = flare_of(b, b.ctx.terminal.input_ids[0]);
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0].duration, 2);
    EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
    const Scene& red = flare_of(b, b.ctx.terminal.input_ids[1]);
    ASSERT_EQ(red.frames.size(), 1u);
    // The input's background 200;0;0 in hex: 200 is c8.
    EXPECT_EQ(bg_hex(red.frames[0]), "c80000");
}

TEST(Highlight, OptionsTakeTheirDefaultsAndRefuseBadValues) {
    auto parsed = parse_effect("highlight");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const HighlightConfig& c = std::get<EffectCommand>(parsed).config<HighlightConfig>();
    // Exact comparison is fine here, as 1.75 has an exact binary representation.
    EXPECT_EQ(c.highlight_brightness, 1.75);
    EXPECT_EQ(c.highlight_direction, CharacterGroup::diagonal_bottom_left_to_top_right);
    EXPECT_EQ(c.highlight_width, 8);
    ASSERT_EQ(c.final_gradient_stops.size(), 3u);
    EXPECT_EQ(hex_of(c.final_gradient_stops[1]), "00d1ff");
    EXPECT_EQ(c.final_gradient_steps, std::vector<std::int64_t>{12});
    EXPECT_EQ(c.final_gradient_direction, GradientDirection::Vertical);

    for (const char* group :
         {"column_left_to_right", "column_right_to_left", "row_top_to_bottom", "row_bottom_to_top",
          "diagonal_bottom_left_to_top_right", "diagonal_top_right_to_bottom_left",
          "diagonal_top_left_to_bottom_right", "diagonal_bottom_right_to_top_left",
          "center_to_outside", "outside_to_center"}) {
        // The short second line gives groups of unequal size: by rows they hold 2 and 1
        // characters. Whatever the direction, the sizes must add up to the 3 input characters.
        Built b =
            must_build("highlight", {"--highlight-direction", group}, "AB\nC", host_config(3, 2));
        std::size_t covered = 0;
        for (const auto& g : effect_of(b).stepper()->items) covered += g.size();
        EXPECT_EQ(covered, 3u) << group;
        EXPECT_TRUE(run_all(b.ctx, *b.effect).finished) << group;
    }

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--highlight-width", "0"},
         "invalid value '0' for '--highlight-width <HIGHLIGHT_WIDTH>': 0 is not a valid value. "
         "Argument must be an int > 0."},
        {{"--highlight-brightness", "0"},
         "invalid value '0' for '--highlight-brightness <HIGHLIGHT_BRIGHTNESS>': 0 is not a valid "
         "value. Argument must be a float > 0."},
        {{"--highlight-direction", "diagonal"},
         "invalid value 'diagonal' for '--highlight-direction <HIGHLIGHT_DIRECTION>': invalid "
         "character group: 'diagonal'"},
    };
    // These values are refused while the options are parsed, so build_with returns the parser's
    // text as it is, without the prefix it puts on context errors.
    for (const Case& c : cases) {
        auto built = build_with("highlight", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
