/*
 * Checks the burn effect: its options, the order the fire takes, the colours characters end in,
 * and the pool of smoke particles. Tests build the effect on a small terminal and then read it at
 * once, tick it with next to the end, or call on_callback directly to stand for a character that
 * has burnt out. The burn order shrinks as ticks take characters from it, and a finished burn may
 * take a particle from the pool, which gets it back once the smoke is over. Smoke chance is set to
 * 0 or 1 where a test must not depend on luck.
 */
#include "effects/burn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effects/harness.hpp"
#include "effects/tree_reference.hpp"

namespace rilk::fxtest {
namespace {

// Throws std::bad_cast if b holds another effect. Callers keep b alive while they use the
// reference.
Burn& effect_of(Built& b) {
    return dynamic_cast<Burn&>(*b.effect);
}

TEST(BurnOptions, DefaultsAndGivenValues) {
    auto parsed = parse_effect("burn");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    Built b = must_build("burn", {}, "AB", host_config(10, 3));
    const BurnConfig& c = effect_of(b).config();
    EXPECT_EQ(hex_of(c.starting_color), "837373");
    std::vector<std::string> burn;
    // Compares the text held in rgb_color, so the mixed-case default 8A003C must come back as it
    // was written and not in lower case.
    for (const Color& color : c.burn_colors) burn.emplace_back(color.rgb_color.view());
    EXPECT_EQ(burn, (std::vector<std::string>{"ffffff", "fff75d", "fe650d", "8A003C", "510100"}));
    EXPECT_EQ(c.smoke_chance, 0.5);
    ASSERT_EQ(c.final_gradient_stops.size(), 2u);
    EXPECT_EQ(hex_of(c.final_gradient_stops[1]), "ffff1c");
    EXPECT_EQ(c.final_gradient_steps, std::vector<std::int64_t>{12});
    EXPECT_EQ(c.final_gradient_direction, GradientDirection::Vertical);

    Built given = must_build(
        "burn", {"--burn-colors", "ff0000", "--starting-color", "196", "--smoke-chance", "1"}, "AB",
        host_config(10, 3));
    const BurnConfig& g = effect_of(given).config();
    ASSERT_EQ(g.burn_colors.size(), 1u);
    EXPECT_EQ(g.starting_color.xterm_color, std::optional<std::uint8_t>(196));
    EXPECT_EQ(g.smoke_chance, 1.0);
}

TEST(BurnOptions, RefusesBadValues) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // 1.5 is a float but out of range, abc is no float at all, and the two get different messages.
    // The upper bound itself, 1, is accepted in the test above.
    const Case cases[] = {
        {{"--smoke-chance", "1.5"},
         "invalid value '1.5' for '--smoke-chance <SMOKE_CHANCE>': 1.5 is not a valid value. "
         "Argument must be a float 0 <= n <= 1."},
        {{"--smoke-chance", "abc"},
         "invalid value 'abc' for '--smoke-chance <SMOKE_CHANCE>': invalid float value: 'abc'"},
        {{"--final-gradient-steps", "0"},
         "invalid value '0' for '--final-gradient-steps <FINAL_GRADIENT_STEPS>...': 0 is not a "
         "valid value. Argument must be an int > 0."},
        {{"--starting-color", "zz"},
         "invalid value 'zz' for '--starting-color <STARTING_COLOR>': invalid color value: 'zz'"},
    };
    for (const Case& c : cases) {
        auto built = build_with("burn", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
    auto no_value = parse_effect("burn", {"--burn-colors"});
    EXPECT_TRUE(std::holds_alternative<std::string>(no_value));
}

TEST(Burn, BuildShowsTheTextAndOrdersTheWholeTextRectangle) {
    Built b = must_build("burn", {}, "AB C\nDE", host_config(10, 4), 3);
    Burn& fx = effect_of(b);
    const Canvas& canvas = b.ctx.terminal.canvas;
    const auto order = fx.burn_order();
    // The text rectangle is 4 by 2, so there are eight places for five letters: the gaps take
    // places too.
    EXPECT_EQ(order.size(), static_cast<std::size_t>(canvas.text_width * canvas.text_height));
    std::vector<CharId> sorted(order.begin(), order.end());
    std::sort(sorted.begin(), sorted.end());
    // Once sorted, equal ids would be neighbours. No repeats, the right count and every id in
    // bounds together mean that no cell of the rectangle is missing.
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const CharId id : order) EXPECT_TRUE(canvas.in_text_bounds(b.ch(id).input_coord)) << id;

    for (const CharId id : b.ctx.terminal.input_ids) {
        EXPECT_TRUE(b.ch(id).visible);
        EXPECT_EQ(hex_of(b.ch(id).animation.current_visual->fg_code), "837373");
    }
    EXPECT_EQ(b.ctx.active.count, 0u);

    const ParticlePool& pool = *fx.smoke_pool();
    EXPECT_EQ(pool.particles.size(), 2000u);
    // The particles exist and are free from the start, so a burn takes one from the pool instead
    // of creating a character.
    EXPECT_EQ(pool.free.size(), 2000u);
    EXPECT_FALSE(b.ch(pool.particles[0]).visible);
    EXPECT_EQ(b.ch(pool.particles[0]).layer, 2);
    EXPECT_EQ(b.ch(pool.particles[0]).animation.scenes.get("smoke")->frames.size(), 10u);
}

TEST(Burn, TakesTwoToFourPerTickAndPassesOverUncolouredSpaces) {
    // Half spaces: the spaces take places in the order but never burn.
    Built b =
        must_build("burn", {"--smoke-chance", "0"}, "A A A A\n A A A ", host_config(12, 4), 5);
    Burn& fx = effect_of(b);
    std::size_t left = fx.burn_order().size();
    while (!fx.burn_order().empty()) {
        // An effect that ended early would leave the order non-empty and this loop endless, so a
        // missing frame stops the test.
        ASSERT_TRUE(b.next().has_value());
        const std::size_t taken = left - fx.burn_order().size();
        // The last tick may find fewer than two left. With 14 places the order is used up in four
        // to seven ticks.
        EXPECT_TRUE((taken >= 2 && taken <= 4) || fx.burn_order().empty()) << taken;
        left = fx.burn_order().size();
    }
    // An empty order means only that the last fires are lit; they still have to burn down and
    // fade.
    while (b.next()) {
    }
    // Spaces keep the starting colour; everything else ends in its final colour.
    InputResult<FinalGradient> final =
        make_final_gradient(b.ctx, fx.config().final_gradient_stops,
                            fx.config().final_gradient_steps, GradientDirection::Vertical);
    ASSERT_TRUE(final.ok());
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        const std::string fg = *hex_of(ch.animation.current_visual->fg_code);
        if (ch.symbol == " ")
            EXPECT_EQ(fg, "837373");
        else
            EXPECT_EQ(fg, hex_of(*final.value().color_at(ch.input_coord))) << id;
    }
}

TEST(Burn, DynamicHandlingBurnsColouredSpacesAndFadesToInputColours) {
    TerminalConfig config = host_config(8, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b =
        must_build("burn", {"--smoke-chance", "0"}, "a\x1b[41m \x1b[0m \x1b[32mb\x1b[0m", config);
    const auto& ids = b.ctx.terminal.input_ids;
    // The uncoloured space is a fill character and never burns.
    ASSERT_EQ(ids.size(), 3u);
    while (b.next()) {
    }
    const CharacterVisual* plain = b.ch(ids[0]).animation.current_visual;
    EXPECT_FALSE(plain->fg_code.has_value());
    // The space has no glyph to colour, but its red background came with the input, and that is
    // the background it must end on.
    EXPECT_EQ(hex_of(b.ch(ids[1]).animation.current_visual->bg_code),
              hex_of(*b.ch(ids[1]).animation.input_bg));
    EXPECT_EQ(hex_of(b.ch(ids[2]).animation.current_visual->fg_code),
              hex_of(*b.ch(ids[2]).animation.input_fg));
}

TEST(Burn, SmokeRisesAboveTheCanvasAndIsReusedLastReleasedFirst) {
    Built b = must_build("burn", {"--smoke-chance", "1"}, "X", host_config(9, 5), 2);
    Burn& fx = effect_of(b);
    const CharId x = b.ctx.terminal.input_ids[0];
    const Coord home = b.ch(x).input_coord;
    // The free list works as a stack: its back is the particle the next smoke takes. The id has to
    // be read before the run, since the emission removes it from the list.
    const CharId first = fx.smoke_pool()->free.back();

    // The one-character text burns from the first tick: 41 fire colours of 4 ticks; its smoke
    // then fades through 10 greys of 10 ticks, outlasting the 9-frame fade to the final colour.
    std::optional<CharId> rising;
    std::size_t ticks = 0;
    while (b.next()) {
        ++ticks;
        if (!rising && fx.smoke_count() == 1) {
            // 41 colours of 4 ticks make 164, so the smoke is counted on the tick the fire ends.
            EXPECT_EQ(ticks, 164u);
            rising = first;
            const Character& p = b.ch(first);
            EXPECT_TRUE(p.visible);
            const Path& path = *p.motion.paths.get("0");
            ASSERT_EQ(path.waypoints.size(), 1u);
            // The target lies one row above the canvas, so the smoke drifts out of view, at most
            // four columns to either side.
            EXPECT_EQ(path.waypoints[0].coord.row, b.ctx.terminal.canvas.top + 1);
            EXPECT_LE(std::abs(path.waypoints[0].coord.column - home.column), 4);
        }
    }
    ASSERT_TRUE(rising.has_value());
    // 164 ticks of fire and 100 of smoke make 264. Ending sooner would leave the particle visible
    // and out of the pool.
    EXPECT_EQ(ticks, 264u);
    EXPECT_FALSE(b.ch(first).visible);
    EXPECT_EQ(fx.smoke_pool()->free.back(), first);
    EXPECT_EQ(fx.smoke_pool()->free.size(), 2000u);

    // Reused: a second emission takes it again.
    fx.on_callback(b.ctx, x, EffectCallback{Burn::kBurnDone, {}});
    // smoke_count adds up emissions and does not fall when a particle is returned, so the second
    // emission makes 2.
    EXPECT_EQ(fx.smoke_count(), 2u);
    EXPECT_TRUE(b.ch(first).visible);
    EXPECT_EQ(b.ch(first).motion.coord, home);
}

TEST(Burn, AFullPoolGivesNoSmokeButStillCounts) {
    Built b = must_build("burn", {"--smoke-chance", "1"}, "X", host_config(5, 3));
    Burn& fx = effect_of(b);
    const CharId x = b.ctx.terminal.input_ids[0];
    const std::size_t characters = b.ctx.terminal.characters().size();
    // No ticks run between the calls, so no particle comes back: 2000 calls empty the pool and
    // call 2001 finds it bare. That call still raises the count, but adds no character to the
    // terminal.
    for (int i = 0; i < 2001; ++i) fx.on_callback(b.ctx, x, EffectCallback{Burn::kBurnDone, {}});
    EXPECT_EQ(fx.smoke_count(), 2001u);
    EXPECT_TRUE(fx.smoke_pool()->free.empty());
    EXPECT_EQ(fx.smoke_pool()->particles.size(), 2000u);
    EXPECT_EQ(b.ctx.terminal.characters().size(), characters);
    // Unknown ids do nothing.
    fx.on_callback(b.ctx, x, EffectCallback{7, {}});
    EXPECT_EQ(fx.smoke_count(), 2001u);
}

// The unary plus turns the captureless lambda into a plain function pointer before it is passed.
TEST(Burn, BuildRefusesAnEmptyFireGradient) {
    // The command line never gives an empty list; a record made in code can.
    EXPECT_EQ(build_error_of<Burn>("burn", +[](BurnConfig& c) { c.burn_colors.clear(); }),
              "At least one stop must be provided.");
}

TEST(Burn, ASmokeParticleKeepsOneReclaimCallbackHoweverOftenItIsReused) {
    std::string text;
    for (int row = 0; row < 20; ++row) text += std::string(60, 'x') + "\n";
    Built b = must_build("burn", {}, text, host_config(60, 20), 4);
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    // The pool hands the last released particle out first, so a few particles carry most of
    // the smoke; each must still fire its reclaim once per scene.
    std::size_t most = 0;
    for (const CharId id : effect_of(b).smoke_pool()->particles) {
        std::size_t callbacks = 0;
        for (const EventRegistration& reg : b.ch(id).event_registrations)
            for (const EventAction& action : reg.actions)
                callbacks += std::holds_alternative<EventAction::Callback>(action.value);
        most = std::max(most, callbacks);
    }
    // Registering the callback anew at each emission would give reused particles a growing pile of
    // them, and one finished scene would return the same particle several times. Asking for
    // exactly 1 also fails if no particle has a callback at all.
    EXPECT_EQ(most, 1u);
}

// The fire starts at the seeded cell of the text and spreads along the frontier tree: the
// characters lit on each tick are the next slice of the tree's link order.
TEST(BurnSpread, LightsTheSeededStartThenFollowsTheFrontierTree) {
    const std::string text = "ABCDEFG\nHIJKLMN\nOPQRSTU";
    for (const std::uint64_t seed : {2u, 9u, 31u}) {
        Built b = must_build("burn", {"--smoke-chance", "0"}, text, host_config(12, 6), seed);
        // Build draws the start, one symbol for each of the 2000 smoke particles, then the tree.
        Rng rng = Rng::from_seed(seed);
        const std::optional<CharId> start = reference_start(b.ctx.terminal, rng, true);
        ASSERT_TRUE(start);
        // The drawn values are dropped; the loop only moves rng to where the build's own generator
        // stands when it grows the tree. It has to come after the start is drawn and before
        // frontier_tree.
        for (int i = 0; i < 2000; ++i) rng.randbelow(6);
        const ReferenceTree tree = frontier_tree(b.ctx.terminal, rng, *start);
        ASSERT_EQ(tree.order.size(), b.ctx.terminal.input_ids.size());
        const auto order = effect_of(b).burn_order();
        EXPECT_EQ(std::vector<CharId>(order.begin(), order.end()), tree.order) << seed;

        std::vector<bool> lit(b.ctx.terminal.characters().size(), false);
        std::size_t next = 0;
        while (b.next()) {
            const std::vector<CharId> now = newly_in_scene(b, lit, "burn");
            // Once the order is used up, ticks pass with fires burning down and nothing new lit.
            if (now.empty()) continue;
            ASSERT_LE(next + now.size(), tree.order.size());
            std::vector<CharId> slice(
                tree.order.begin() + static_cast<std::ptrdiff_t>(next),
                tree.order.begin() + static_cast<std::ptrdiff_t>(next + now.size()));
            // The order among characters lit on the same tick is not tested, so both lists are
            // compared by ascending id.
            std::sort(slice.begin(), slice.end());
            EXPECT_EQ(now, slice) << "seed " << seed << " from " << next;
            next += now.size();
        }
        // Catches a fire that stops short: matching slices alone would also pass if the tail of
        // the tree stayed unlit.
        EXPECT_EQ(next, tree.order.size()) << seed;
    }
}

}  // namespace
}  // namespace rilk::fxtest
