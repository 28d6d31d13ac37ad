/*
 * Tests the bouncyballs effect from option parsing through its build to the last frame. Most tests
 * compare it with a second generator in the same state, which repeats the expected draws for
 * colours, symbols, start rows and releases. Balls wait in row groups, one row at a time moves to
 * the pending list, and bursts release random balls from there as a delay counter allows. The
 * remaining tests cover the handling of input colours and the refusal of empty lists.
 */
#include "effects/bouncyballs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"
#include "utils/numeric.hpp"

namespace rilk::fxtest {
namespace {

// Throws std::bad_cast if the build holds another effect. The reference lasts only as long as the
// effect in b.
BouncyBalls& balls_of(Built& b) {
    return dynamic_cast<BouncyBalls&>(*b.effect);
}

TEST(BouncyBallsOptions, DefaultsAndRefusals) {
    auto parsed = parse_effect("bouncyballs");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const auto& config = std::get<EffectCommand>(parsed).config<BouncyBallsConfig>();
    EXPECT_EQ(hexes(config.ball_colors), (std::vector<std::string>{"d1f4a5", "96e2a4", "5acda9"}));
    EXPECT_EQ(config.ball_symbols, (std::vector<std::string>{"*", "o", "O", "0", "."}));
    EXPECT_EQ(config.ball_delay, 4);
    EXPECT_EQ(config.movement_speed, 0.45);
    EXPECT_EQ(config.movement_easing, Easing(EasingKind::OutBounce));
    EXPECT_EQ(hexes(config.final_gradient_stops), (std::vector<std::string>{"f8ffae", "43c6ac"}));
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Diagonal);

    // Zero is the lowest delay accepted, and a list given on the command line replaces the default
    // list instead of adding to it.
    auto given = parse_effect("bouncyballs", {"--ball-delay", "0", "--ball-colors", "ff0000"});
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(given));
    const auto& changed = std::get<EffectCommand>(given).config<BouncyBallsConfig>();
    EXPECT_EQ(changed.ball_delay, 0);
    EXPECT_EQ(hexes(changed.ball_colors), (std::vector<std::string>{"ff0000"}));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The negative delay is joined to its option with an equals sign, so its dash cannot be taken
    // for the start of another option. Unlike the delay, the speed may not be zero, and it takes
    // no range.
    const Case refused[] = {
        {{"--ball-delay=-1"},
         "invalid value '-1' for '--ball-delay <BALL_DELAY>': -1 is not a valid value. Argument "
         "must be an int >= 0."},
        {{"--movement-speed", "0"},
         "invalid value '0' for '--movement-speed <MOVEMENT_SPEED>': 0 is not a valid value. "
         "Argument must be a float > 0."},
        {{"--movement-speed", "0.3-0.5"},
         "invalid value '0.3-0.5' for '--movement-speed <MOVEMENT_SPEED>': invalid float value: "
         "'0.3-0.5'"},
        {{"--ball-symbols", "ab"},
         "invalid value 'ab' for '--ball-symbols <BALL_SYMBOLS>...': invalid symbol: 'ab' "
         "argument must be a single character"},
    };
    for (const Case& c : refused) {
        auto r = parse_effect("bouncyballs", c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.args[0];
        EXPECT_EQ(std::get<std::string>(r), c.message);
    }
}

TEST(BouncyBalls, BuildDrawsColourSymbolAndStartRowPerBall) {
    const std::uint64_t seed = 21;
    Built b = must_build("bouncyballs", {}, "AB\nCD", corner_config(9, 24), seed);
    BouncyBalls& balls = balls_of(b);
    const BouncyBallsConfig& config = balls.config();
    // Stands in for the build's generator. It is also passed to the ordering call below, so that
    // any draw made there is counted too.
    Rng reference = Rng::from_seed(seed);
    const std::vector<CharId> order =
        b.ctx.terminal.characters_in_order(reference, Terminal::CharacterSelection::input_only(),
                                           Terminal::CharacterOrder::top_to_bottom_left_to_right);
    // The order of the three draws, colour, symbol and then height, is what the test fixes.
    // Swapping two of them in the effect would change every ball.
    for (const CharId id : order) {
        const Color color = reference.choice(config.ball_colors);
        const std::string symbol = reference.choice(config.ball_symbols);
        // Heights run from one to one and a half canvas heights, cut to a whole row: a draw of 0.5
        // gives 1.25 * 24 = 30. The balls so start on the top row or above it.
        const std::int64_t start = trunc_saturating((reference.random() * 0.5 + 1.0) * 24.0);
        const Character& ch = b.ch(id);
        EXPECT_GE(start, 24);
        EXPECT_LE(start, 36);
        // Only the row is drawn. The column is already the home column, so a ball drops straight
        // down.
        EXPECT_EQ(ch.motion.coord, (Coord{ch.input_coord.column, start}));
        EXPECT_FALSE(ch.visible);
        EXPECT_EQ(ch.motion.paths.get("0")->speed, 0.45);
        const Scene& falling = *ch.animation.scenes.get("0");
        ASSERT_EQ(falling.frames.size(), 1u);
        EXPECT_EQ(falling.frames[0].visual->symbol, symbol);
        EXPECT_EQ(fg_hex(falling.frames[0]), hex_of(color));
        EXPECT_EQ(ch.animation.active_scene, std::optional<SharedId>(SharedId("0")));
        // The landing scene fades from the drawn ball colour to the character's final colour.
        const Scene& landing = *ch.animation.scenes.get("1");
        ASSERT_EQ(landing.frames.size(), 11u);
        EXPECT_EQ(landing.frames[0].duration, 6);
        EXPECT_EQ(fg_hex(landing.frames.front()), hex_of(color));
        EXPECT_EQ(fg_hex(landing.frames.back()), hex_of(*balls.final_colors().at(id).fg));
    }
    // Equal next values show that the build made no draw beyond those repeated here.
    EXPECT_EQ(b.ctx.rng.next_u64(), reference.next_u64());
    EXPECT_EQ(balls.delay_counter(), 0);

    // A canvas one row high starts every ball on that row.
    Built flat = must_build("bouncyballs", {}, "ABC", corner_config(5, 1), seed);
    // With one row the product stays between 1 and 1.5, which is cut to 1 whatever was drawn.
    for (const CharId id : flat.ctx.terminal.input_ids) EXPECT_EQ(flat.ch(id).motion.coord.row, 1);
}

TEST(BouncyBalls, BurstsEveryDelayPlusOneTicksWithoutDrawsBetween) {
    struct Case {
        std::vector<std::string> args;
        std::int64_t delay;
    };
    const Case cases[] = {{{}, 4}, {{"--ball-delay", "0"}, 0}, {{"--ball-delay", "2"}, 2}};
    // One row of 80 is long enough for the busiest case: 12 bursts of at most 6 release 72 balls,
    // so the row never runs out within the loop.
    const std::string text(80, 'x');
    for (const Case& c : cases) {
        Built b = must_build("bouncyballs", c.args, text, corner_config(80, 5), 3);
        // The twin is never advanced. It only supplies a generator that has already made the
        // build's draws.
        Built twin = must_build("bouncyballs", c.args, text, corner_config(80, 5), 3);
        BouncyBalls& balls = balls_of(b);
        // Copied before the first tick, while the row is still in the groups and not yet pending.
        std::vector<CharId> expected = balls.row_groups().begin()->second;
        for (int tick = 0; tick < 12; ++tick) {
            // A delay of 4 gives bursts at ticks 0, 5 and 10, and a delay of 0 gives one at every
            // tick.
            if (tick % (c.delay + 1) == 0) {
                const std::int64_t burst = twin.ctx.rng.randint(2, 6);
                // The burst size is drawn once, then one index per ball into the shrinking list,
                // whose order must be kept.
                for (std::int64_t i = 0; i < burst && !expected.empty(); ++i) {
                    const auto at =
                        twin.ctx.rng.randrange(0, static_cast<std::int64_t>(expected.size()));
                    expected.erase(expected.begin() + at);
                }
            }
            ASSERT_TRUE(b.next().has_value());
            EXPECT_EQ(balls.pending(), expected) << "delay " << c.delay << " tick " << tick;
        }
        // Differs if a waiting tick drew a number, even where the pending lists still agree.
        EXPECT_EQ(b.ctx.rng.next_u64(), twin.ctx.rng.next_u64()) << "delay " << c.delay;
    }
}

TEST(BouncyBalls, AShortBurstEndsTheRowAndTheNextRowWaitsForTheCounter) {
    // One ball per row: every burst is cut short by its row.
    Built b = must_build("bouncyballs", {"--ball-delay", "3"}, "A\nB", corner_config(3, 6), 5);
    BouncyBalls& balls = balls_of(b);
    ASSERT_TRUE(b.next().has_value());
    EXPECT_EQ(b.ctx.active.count, 1u);
    // The row ran out after one ball although a burst asks for at least two. The counter is still
    // set to the full delay.
    EXPECT_EQ(balls.delay_counter(), 3);
    for (int tick = 0; tick < 3; ++tick) {
        ASSERT_TRUE(b.next().has_value());
        // The second row has already moved from the groups to the pending list, yet its ball waits
        // three ticks and leaves on the next one.
        EXPECT_TRUE(balls.row_groups().empty());
        EXPECT_EQ(balls.pending().size(), 1u) << tick;
    }
    ASSERT_TRUE(b.next().has_value());
    EXPECT_TRUE(balls.pending().empty());

    // Runs the build on from its present tick to the end, so the checks below see the characters
    // at rest.
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        EXPECT_EQ(ch.motion.coord, ch.input_coord);
        EXPECT_EQ(ch.animation.current_visual->symbol, ch.symbol);
        EXPECT_EQ(hex_of(ch.animation.current_visual->fg_code),
                  hex_of(*balls.final_colors().at(id).fg));
    }
    EXPECT_FALSE(b.next().has_value());
}

TEST(BouncyBalls, DynamicHandlingFadesOnlyTheInputColours) {
    TerminalConfig config = corner_config(10, 4);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("bouncyballs", {}, "a\x1b[38;2;0;200;0mb\x1b[0m", config);
    const auto ids = b.ctx.terminal.input_ids;
    ASSERT_EQ(ids.size(), 2u);
    // A character without input colours has no entry at all, which is why its landing scene is a
    // single uncoloured frame instead of a fade of 11.
    EXPECT_EQ(balls_of(b).final_colors().find(ids[0]), nullptr);
    const Scene& plain = *b.ch(ids[0]).animation.scenes.get("1");
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0].duration, 6);
    EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
    const Scene& coloured = *b.ch(ids[1]).animation.scenes.get("1");
    ASSERT_EQ(coloured.frames.size(), 11u);
    // The fade ends on the input's own green, 200 being c8 in hexadecimal, and adds no background
    // that the input did not have.
    EXPECT_EQ(fg_hex(coloured.frames.back()), "00c800");
    EXPECT_EQ(bg_hex(coloured.frames.back()), std::nullopt);
}

TEST(BouncyBalls, AnEmptyListIsABuildError) {
    // The command line never gives an empty list; a record made in code can.
    using Cfg = BouncyBallsConfig;
    // Each entry pairs a change that empties one list with the message the build must then give.
    // Both lists are drawn from for every ball, and nothing can be drawn from an empty one.
    expect_build_errors<BouncyBalls, Cfg>(
        "bouncyballs",
        {
            {[](Cfg& c) { c.ball_symbols.clear(); }, "ball_symbols must hold at least one symbol."},
            {[](Cfg& c) { c.ball_colors.clear(); }, "ball_colors must hold at least one colour."},
        });
}

}  // namespace
}  // namespace rilk::fxtest
