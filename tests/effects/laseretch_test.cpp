/*
 * Builds the laser etch effect on small host canvases and checks it from option parsing to the
 * last frame. A test gets a Built from must_build, steps it with b.next(), reveal_order or
 * run_all, and reads the effect, its laser and the characters back out of that same object.
 * Stepping changes what is inspected, so the starting state, such as the free sparks or the full
 * etch queue, has to be read before the first frame. Refused options arrive as a string in place
 * of a Built. The walk order is checked by replaying a second generator with the same seed.
 */
#include "effects/laseretch.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/harness.hpp"
#include "effects/tree_reference.hpp"

namespace rilk::fxtest {
namespace {

// The cast is to a reference, so a Built holding another effect throws std::bad_cast here instead
// of handing back a null pointer.
LaserEtch& effect_of(Built& b) {
    return dynamic_cast<LaserEtch&>(*b.effect);
}

// Adds each visible flag as 0 or 1 over input_ids alone, so beam and spark characters outside that
// list cannot disturb the count.
std::size_t visible_inputs(Built& b) {
    std::size_t n = 0;
    for (const CharId id : b.ctx.terminal.input_ids) n += b.ch(id).visible;
    return n;
}

TEST(LaserEtchOptions, DefaultsAndGivenValues) {
    Built b = must_build("laseretch", {}, "AB", host_config(10, 3));
    const LaserEtchConfig& c = effect_of(b).config();
    EXPECT_TRUE(c.etch_pattern.is_algorithm());
    EXPECT_EQ(c.etch_speed, 1);
    EXPECT_EQ(c.etch_delay, 1);
    EXPECT_EQ(c.cool_gradient_stops.size(), 2u);
    EXPECT_EQ(c.laser_gradient_stops.size(), 2u);
    // Fatal on a wrong size, because the next line indexes the fourth stop.
    ASSERT_EQ(c.spark_gradient_stops.size(), 4u);
    EXPECT_EQ(hex_of(c.spark_gradient_stops[3]), "1a0900");
    EXPECT_EQ(c.spark_cooling_frames, 7);
    EXPECT_EQ(c.final_gradient_steps, std::vector<std::int64_t>{8});
    EXPECT_EQ(c.final_gradient_frames, 4);

    Built given = must_build("laseretch",
                             {"--etch-pattern", "row_top_to_bottom", "--etch-delay", "0",
                              "--spark-gradient-stops", "ff0000"},
                             "AB", host_config(10, 3));
    const LaserEtchConfig& g = effect_of(given).config();
    EXPECT_EQ(g.etch_pattern.direction, CharacterGroup::row_top_to_bottom);
    EXPECT_EQ(g.etch_delay, 0);
    EXPECT_EQ(g.spark_gradient_stops.size(), 1u);
}

TEST(LaserEtchOptions, RefusesBadValues) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Shared middle of the pattern messages. It opens with the quote that closes the first copy of
    // the value and ends with the quote that opens the second, so each case below wraps it in its
    // value twice. The three values show that matching is exact: case, a trailing space and an
    // extra letter are each refused.
    const std::string pattern = "' for '--etch-pattern <ETCH_PATTERN>': invalid character group: '";
    const Case cases[] = {
        {{"--etch-pattern", "Algorithm"}, "invalid value 'Algorithm" + pattern + "Algorithm'"},
        {{"--etch-pattern", "algorithm "}, "invalid value 'algorithm " + pattern + "algorithm '"},
        {{"--etch-pattern", "algorithms"}, "invalid value 'algorithms" + pattern + "algorithms'"},
        {{"--etch-speed", "0"},
         "invalid value '0' for '--etch-speed <ETCH_SPEED>': 0 is not a valid value. Argument "
         "must be an int > 0."},
        {{"--etch-delay", "1.5"},
         "invalid value '1.5' for '--etch-delay <ETCH_DELAY>': invalid int value: '1.5'"},
        {{"--final-gradient-steps", "0"},
         "invalid value '0' for '--final-gradient-steps <FINAL_GRADIENT_STEPS>...': 0 is not a "
         "valid value. Argument must be an int > 0."},
        // Accepted by the parser, refused by the build rather than stopping the program.
        {{"--spark-cooling-frames", "9223372036854775807"},
         "Frame duration too large for the scene: 9223372036854775807"},
    };
    // The variant must be known to hold a string before std::get reads it, otherwise std::get
    // throws and the remaining cases never run.
    for (const Case& c : cases) {
        auto built = build_with("laseretch", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
    // An option that takes a list still needs at least one value. Only the refusal is checked
    // here, not its wording.
    EXPECT_TRUE(
        std::holds_alternative<std::string>(parse_effect("laseretch", {"--spark-gradient-stops"})));
}

TEST(LaserEtch, BeamRunsFromTheTipUpToTheTopRow) {
    Built b = must_build("laseretch", {}, "AB", host_config(30, 24));
    const Laser& laser = *effect_of(b).laser();
    ASSERT_EQ(laser.beam.size(), 25u);
    EXPECT_EQ(b.ch(laser.beam[0]).symbol, "*");
    for (std::size_t i = 1; i < laser.beam.size(); ++i) EXPECT_EQ(b.ch(laser.beam[i]).symbol, "/");
    // The looping scene starts one colour further along on each beam character.
    const Scene& tip = *b.ch(laser.beam[0]).animation.scenes.get("laser");
    const Scene& next = *b.ch(laser.beam[1]).animation.scenes.get("laser");
    EXPECT_TRUE(tip.looping);
    EXPECT_EQ(tip.frames.size(), 13u);
    EXPECT_EQ(fg_hex(next.frames[0]), fg_hex(tip.frames[1]));
    EXPECT_EQ(b.ch(laser.beam[0]).layer, 2);

    // Equal sizes mean that no spark is in use before the first tick.
    EXPECT_EQ(laser.sparks.particles.size(), 2000u);
    EXPECT_EQ(laser.sparks.free.size(), 2000u);
    EXPECT_EQ(visible_inputs(b), 0u);
}

TEST(LaserEtch, EtchesOnItsScheduleWithASparkEach) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::size_t> visible_after_tick;  // ticks 1..n
    };
    // An etch happens on tick 1 and then every delay + 1 ticks, each time revealing etch-speed
    // characters. With delay 3 the etches fall on ticks 1 and 5, giving 1, 1, 1, 1, 2. The largest
    // case reveals 25 of the 30 characters, so no case runs out of text.
    const Case cases[] = {
        {{}, {1, 1, 2, 2, 3}},
        {{"--etch-delay", "0"}, {1, 2, 3, 4, 5}},
        {{"--etch-delay", "3"}, {1, 1, 1, 1, 2}},
        {{"--etch-speed", "5", "--etch-delay", "0"}, {5, 10, 15, 20, 25}},
    };
    const std::string text = "ABCDEFGHIJ\nKLMNOPQRST\nUVWXYZabcd";
    for (const Case& c : cases) {
        Built b = must_build("laseretch", c.args, text, host_config(20, 6));
        LaserEtch& fx = effect_of(b);
        for (std::size_t tick = 0; tick < c.visible_after_tick.size(); ++tick) {
            ASSERT_TRUE(b.next().has_value());
            EXPECT_EQ(visible_inputs(b), c.visible_after_tick[tick]) << "tick " << tick + 1;
        }
        // Five ticks are too few for a spark to burn out, so none has returned and the number
        // missing from the free list equals the number of characters etched.
        const std::size_t sparks_out = 2000 - fx.laser()->sparks.free.size();
        EXPECT_EQ(sparks_out, c.visible_after_tick.back());
        // The tip stands on the last etched character.
        const CharId last = *(fx.etch_queue().data() - 1);
        // The queue is a view that loses ids from its front as they are etched, so the id just
        // before its data is the latest one. That read relies on at least one etch having
        // happened, which tick 1 provides in each case.
        EXPECT_EQ(b.ch(fx.laser()->beam[0]).motion.coord, b.ch(last).input_coord);
    }
}

TEST(LaserEtch, OneCharacterEtchesAtOnceHidesTheBeamAndEndsWhenCooledAndSparked) {
    Built b = must_build("laseretch", {}, "X", host_config(9, 4), 5);
    LaserEtch& fx = effect_of(b);
    const CharId x = b.ctx.terminal.input_ids[0];
    // Before any release the first etch takes the spark made last.
    const CharId spark = fx.laser()->sparks.particles.back();
    ASSERT_TRUE(b.next().has_value());
    EXPECT_TRUE(b.ch(x).visible);
    // The only character empties the queue on the first tick, and the beam is hidden within that
    // same tick.
    for (const CharId id : fx.laser()->beam) EXPECT_FALSE(b.ch(id).visible);
    EXPECT_TRUE(b.ch(spark).visible);
    const Path& path = *b.ch(spark).motion.paths.get("0");
    EXPECT_EQ(path.waypoints[0].coord.row, 1);

    // Spawn: "^" and 17 cool colours, 3 ticks each; the spark outlasts it: 20 colours x 7.
    std::size_t ticks = 1;
    bool released = false;
    // The count starts at 1 for the call made above. The spawn scene needs 18 x 3 = 54 ticks and
    // the spark 20 x 7 = 140, so the spark decides when the run ends.
    while (b.next()) {
        ++ticks;
        if (!released && !b.ch(spark).visible) {
            released = true;
            EXPECT_EQ(ticks, 140u);
            // Released sparks go to the back of the free list, the same end they are taken from.
            EXPECT_EQ(fx.laser()->sparks.free.back(), spark);
        }
    }
    EXPECT_TRUE(released);
    EXPECT_EQ(ticks, 140u);
    // Recomputes the gradient from the effect's own options, so the expected colour follows the
    // defaults if they change.
    InputResult<FinalGradient> final =
        make_final_gradient(b.ctx, fx.config().final_gradient_stops,
                            fx.config().final_gradient_steps, GradientDirection::Vertical);
    EXPECT_EQ(hex_of(b.ch(x).animation.current_visual->fg_code),
              hex_of(*final.value().color_at(b.ch(x).input_coord)));
}

TEST(LaserEtch, AlgorithmEtchesTheWholeTextAndDirectionsFollowTheirGroups) {
    const std::string text = "AB CD\nEFGHI";
    // The empty argument list selects the default algorithm pattern, whose order is a random walk,
    // so only its length is checked. For the column pattern, neighbours in the order may share a
    // column, hence the comparison allows equality.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{},
          std::vector<std::string>{"--etch-pattern", "column_right_to_left"}}) {
        Built b = must_build("laseretch", args, text, host_config(9, 4), 8);
        const std::vector<CharId> order = reveal_order(b);
        EXPECT_EQ(order.size(), b.ctx.terminal.input_ids.size());
        if (!args.empty()) {
            for (std::size_t i = 1; i < order.size(); ++i)
                EXPECT_GE(b.ch(order[i - 1]).input_coord.column, b.ch(order[i]).input_coord.column);
        }
    }
}

TEST(LaserEtch, DynamicHandlingEndsOnTheInputColoursOrWithout) {
    TerminalConfig config = host_config(6, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("laseretch", {}, "a\x1b[32mb\x1b[0m", config);
    const CharId plain = b.ctx.terminal.input_ids[0];
    const CharId green = b.ctx.terminal.input_ids[1];
    const Scene& spawn = *b.ch(plain).animation.scenes.get("spawn");
    // "^", 9 cool colours, 9 colours up to white, one frame without colour.
    ASSERT_EQ(spawn.frames.size(), 20u);
    // Frame 18 is the last coloured one: 1 + 9 + 9 = 19 frames come before the colourless frame
    // 19.
    EXPECT_EQ(fg_hex(spawn.frames[18]), "ffffff");
    ASSERT_TRUE(run_all(b.ctx, *b.effect).finished);
    EXPECT_FALSE(b.ch(plain).animation.current_visual->fg_code.has_value());
    EXPECT_EQ(hex_of(b.ch(green).animation.current_visual->fg_code),
              hex_of(*b.ch(green).animation.input_fg));
}

TEST(LaserEtch, SparksMadeBeyondThePoolGoBackToItToo) {
    // 2400 characters at 100 a tick outrun the 2000 sparks made at build.
    std::string text;
    for (int row = 0; row < 40; ++row) text += std::string(60, '#') + "\n";
    Built b = must_build("laseretch", {"--etch-speed", "100"}, text, host_config(60, 40), 3);
    LaserEtch& fx = effect_of(b);
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    // With the default delay the 24 etches of 100 fall on ticks 1 to 47, before the first spark's
    // 140 ticks are over. Nothing can be reused in time, so the pool has to grow past 2000.
    const ParticlePool& sparks = fx.laser()->sparks;
    ASSERT_GT(sparks.particles.size(), 2000u);
    // Late-made sparks must be listed in particles as well as returned to free, or these sizes
    // would differ.
    EXPECT_EQ(sparks.free.size(), sparks.particles.size());
    std::size_t shown = 0;
    for (const CharId id : sparks.particles) shown += b.ch(id).visible;
    EXPECT_EQ(shown, 0u);
}

// With the "algorithm" pattern the laser etches along a depth-first walk from the seeded start:
// the etch order is the walk's link order, and the characters appear in that order.
TEST(LaserEtchSpread, EtchesAlongTheBacktrackingWalkFromTheSeededStart) {
    const std::string text = "ABCDEFG\nHIJKLMN\nOPQRSTU";
    for (const std::uint64_t seed : {3u, 8u, 27u}) {
        Built b = must_build("laseretch", {}, text, host_config(12, 6), seed);
        // One generator serves both reference calls, start first and walk second, because the walk
        // continues from the draws the start has used up.
        Rng rng = Rng::from_seed(seed);
        const std::optional<CharId> start = reference_start(b.ctx.terminal, rng, true);
        ASSERT_TRUE(start);
        const ReferenceTree tree = backtrack_tree(b.ctx.terminal, rng, *start);
        ASSERT_EQ(tree.order.size(), b.ctx.terminal.input_ids.size());
        // Copied out before reveal_order steps the effect, since etching shortens the queue.
        const auto queue = effect_of(b).etch_queue();
        EXPECT_EQ(std::vector<CharId>(queue.begin(), queue.end()), tree.order) << seed;

        EXPECT_EQ(reveal_order(b), tree.order) << seed;
    }
}

}  // namespace
}  // namespace rilk::fxtest
