/*
 * Checks the "wipe" effect, which uncovers groups of characters in steps that follow an easing
 * curve and starts a colour scene on each character it shows. The tests compare the tick on which
 * each column appears with computed values, and run curves that fall back, where groups are hidden
 * again and later replayed. A shared helper reads the last frame and compares it with a gradient
 * made from the same options. The rest covers input colours, defaults and refused options.
 */
#include "effects/wipe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// A frame's colours as six lower-case hex digits, or none.
std::optional<std::string> hex_or_none(const std::optional<Color>& c) {
    // An absent colour stays absent instead of turning into black, so tests can tell the two
    // apart. The value goes through from_rgb, so the text depends on the three channels alone.
    if (!c) return std::nullopt;
    return std::string(Color::from_rgb(c->rgb.r, c->rgb.g, c->rgb.b).rgb_color.view());
}
std::optional<std::string> frame_fg(const Frame& f) {
    // A frame without a visual or without colours gives the same result as one whose colour is
    // unset.
    return f.visual && f.visual->colors ? hex_or_none(f.visual->colors->fg) : std::nullopt;
}
std::optional<std::string> frame_bg(const Frame& f) {
    return f.visual && f.visual->colors ? hex_or_none(f.visual->colors->bg) : std::nullopt;
}

// Every input character shown at home in its colour on the default final gradient map.
void expect_final_look(Built& b, const std::string& last, std::uint32_t cols, std::uint32_t rows,
                       const std::string& where) {
    const WipeConfig& config = dynamic_cast<Wipe&>(*b.effect).config();
    InputResult<FinalGradient> final =
        make_final_gradient(b.ctx, config.final_gradient_stops, config.final_gradient_steps,
                            config.final_gradient_direction);
    // ASSERT in a helper leaves only the helper; the calling test records the failure and goes on.
    ASSERT_TRUE(final.ok());
    const auto cells = cells_of(last, cols, rows);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        const ssaver::Cell& cell = cell_at(cells, cols, rows, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol)) << where << " id " << id;
        EXPECT_EQ(cell.fg, rgb_of(*final.value().color_at(ch.input_coord)))
            << where << " id " << id;
    }
}

TEST(Wipe, StepsFallEveryDelayPlusOneTicksAndTheLastSceneEndsTheEffect) {
    // 100 columns and a linear ease: step k covers exactly column k.
    const std::string text(100, '#');
    for (const std::int64_t delay : {0, 2}) {
        Built b = must_build("wipe",
                             {"--wipe-direction", "column_left_to_right", "--wipe-ease", "linear",
                              "--wipe-delay", std::to_string(delay)},
                             text, host_config(100, 3));
        const Scene& scene = *b.ch(b.ctx.terminal.input_ids[0]).animation.scenes.get("wipe");
        // 13 frames of 3 ticks make the scene 39 ticks long, the figure behind the final tick
        // count below.
        ASSERT_EQ(scene.frames.size(), 13u);
        for (const Frame& f : scene.frames) EXPECT_EQ(f.duration, 3);

        // Columns count from 1, so the vector has 101 slots and slot 0 stays unused. Ticks also
        // start at 1, which leaves 0 free to mean "not seen yet".
        std::vector<std::size_t> shown_on(101, 0);
        std::size_t tick = 0;
        while (b.next()) {
            ++tick;
            for (const CharId id : b.ctx.terminal.input_ids) {
                const Character& ch = b.ch(id);
                const auto column = static_cast<std::size_t>(ch.input_coord.column);
                if (ch.visible && shown_on[column] == 0) shown_on[column] = tick;
            }
        }
        // Step k covers the first trunc(k / 100 x 100) columns (k / 100 is inexact in binary,
        // so a few columns wait one step longer).
        const auto period = static_cast<std::size_t>(delay + 1);
        std::size_t column = 1;
        for (std::size_t k = 1; k <= 100; ++k) {
            // Truncation has to match the effect's own arithmetic. For k = 29 the product comes
            // out just below 29 and is cut to 28, so column 29 appears together with column 30 on
            // step 30.
            const auto covered = static_cast<std::size_t>(static_cast<double>(k) / 100.0 * 100.0);
            for (; column <= covered; ++column)
                ASSERT_EQ(shown_on[column], k * period) << "delay " << delay;
        }
        // Ending at 101 shows that the loop above checked each of the 100 columns.
        ASSERT_EQ(column, 101u);
        // The last column starts its 39-tick scene on the 100th step and plays it out.
        EXPECT_EQ(tick, 100 * period + 38) << "delay " << delay;
    }
}

TEST(Wipe, EveryEasingEndsWithTheWholeTextShown) {
    // in_sine and in_back end just below 1; the bouncing kinds uncover groups on the way.
    const char* easings[] = {"in_out_circ", "in_sine",        "in_back",
                             "out_bounce",  "in_out_elastic", "linear"};
    // "X" forms a single group, the smallest case, where the whole text depends on the curve's
    // last step.
    const char* texts[] = {"X", "ABCDEFGH\nIJKLMNOP\nQRSTUVWX"};
    for (const char* easing : easings) {
        for (const char* text : texts) {
            const std::string where = std::string(easing) + " / " + text;
            Built b = must_build("wipe", {"--wipe-ease", easing}, text, host_config(10, 4));
            const Frames run = run_all(b.ctx, *b.effect);
            ASSERT_TRUE(run.finished) << where;
            for (const CharId id : b.ctx.terminal.input_ids)
                EXPECT_TRUE(b.ch(id).visible) << where << " id " << id;
            expect_final_look(b, run.frames.back(), 10, 4, where);
        }
    }
}

TEST(Wipe, FallingEasingHidesGroupsAndReplaysTheirSceneFromTheStart) {
    Built b = must_build("wipe",
                         {"--wipe-direction", "column_left_to_right", "--wipe-ease", "out_bounce"},
                         "ABCDEFGHIJKLMNOPQRST", host_config(20, 1));
    // Indexed by character id, so it is sized by the terminal's full character list and not by the
    // number of input characters.
    std::vector<bool> was_visible(b.ctx.terminal.characters().size(), false);
    std::size_t fell_back = 0;
    while (b.next()) {
        for (const CharId id : b.ctx.terminal.input_ids) {
            Character& ch = b.ch(id);
            // Visible on the previous tick and hidden now means the curve fell. The scene must
            // then be inactive with nothing played, or the character would resume in the middle
            // when it is uncovered again.
            if (was_visible[id] && !ch.visible) {
                ++fell_back;
                EXPECT_FALSE(ch.animation.active_scene.has_value());
                EXPECT_EQ(ch.animation.scenes.get("wipe")->played_count, 0u);
            }
            was_visible[id] = ch.visible;
        }
    }
    // Without at least one such fall the checks in the loop would never have run.
    EXPECT_GT(fell_back, 0u);
    for (const CharId id : b.ctx.terminal.input_ids) EXPECT_TRUE(b.ch(id).visible);
}

TEST(Wipe, DynamicHandlingHoldsTheInputColoursForTheGradientsLength) {
    TerminalConfig config = host_config(6, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("wipe", {"--final-gradient-steps", "4", "5"},
                         "a\x1b[38;2;0;200;0;48;2;9;9;9mb\x1b[0m", config);
    const Scene& plain = *b.ch(b.ctx.terminal.input_ids[0]).animation.scenes.get("wipe");
    const Scene& green = *b.ch(b.ctx.terminal.input_ids[1]).animation.scenes.get("wipe");
    // Steps of 4 and 5 plus the starting colour give 10 frames. Input colours do not change along
    // the way, yet the scene keeps that length, so these characters take as long as ones with a
    // gradient.
    ASSERT_EQ(plain.frames.size(), 10u);
    ASSERT_EQ(green.frames.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(frame_fg(plain.frames[i]), std::nullopt);
        EXPECT_EQ(frame_fg(green.frames[i]), "00c800");
        EXPECT_EQ(frame_bg(green.frames[i]), "090909");
        EXPECT_EQ(green.frames[i].duration, 3);
    }
}

TEST(Wipe, ReadsItsDefaultsAndRefusesBadValues) {
    // Parsing the bare name, with no options, shows the defaults without building an effect.
    auto parsed = parse_effect("wipe");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const WipeConfig& config = std::get<EffectCommand>(parsed).config<WipeConfig>();
    EXPECT_EQ(config.wipe_direction, CharacterGroup::diagonal_top_left_to_bottom_right);
    EXPECT_EQ(config.wipe_delay, 0);
    EXPECT_EQ(config.wipe_ease, Easing(EasingKind::InOutCirc));
    EXPECT_EQ(config.final_gradient_stops.size(), 3u);
    EXPECT_EQ(config.final_gradient_steps, std::vector<std::int64_t>{12});
    EXPECT_EQ(config.final_gradient_frames, 3);
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Vertical);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The delay is written with an equals sign so that the minus of its value cannot be taken for
    // the start of another option. The message for zero frames has no option prefix, and the
    // comparison expects it exactly so.
    const Case cases[] = {
        {{"--wipe-delay=-1"},
         "invalid value '-1' for '--wipe-delay <WIPE_DELAY>': -1 is not a valid value. Argument "
         "must be an int >= 0."},
        {{"--wipe-direction", "up"},
         "invalid value 'up' for '--wipe-direction <WIPE_DIRECTION>': invalid character group: "
         "'up'"},
        {{"--final-gradient-frames", "0"}, "Frame duration must be at least 1. Received: 0"},
    };
    for (const Case& c : cases) {
        auto built = build_with("wipe", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
