/*
 * Builds the thunderstorm effect and checks its options, its pools and text scenes, its phases and
 * its lightning bolts. Some tests step the effect tick by tick through Start, Fading, Storm and
 * Unfading, while others call strike_bolt directly, so that bolts pile up in the queue without
 * being shown. Bolt characters move from the pool to the queue, then to the revealed list, and
 * back to the pool when the strike ends; several checks rest on none being lost on the way. Times
 * are counted in ticks of 1/120 second, and fixed seeds make the strikes repeatable.
 */
#include "effects/thunderstorm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// Throws std::bad_cast if the build gave another effect. The reference is valid as long as the
// Built is.
Thunderstorm& effect_of(Built& b) {
    return dynamic_cast<Thunderstorm&>(*b.effect);
}

// Ticks until the storm is striking (the phase must already be Storm); false if it never does.
bool tick_until_striking(Built& b, std::size_t cap = 5000) {
    // The state is read after the tick, so on true the first tick of the strike has already run
    // and may have shown part of the bolt. An effect that ends early also gives false.
    for (std::size_t i = 0; i < cap; ++i) {
        if (!b.next()) return false;
        if (effect_of(b).striking()) return true;
    }
    return false;
}

std::size_t visible_count(Built& b, const std::vector<CharId>& ids) {
    std::size_t n = 0;
    // The visible flag adds 0 or 1, so an id listed twice is counted twice.
    for (const CharId id : ids) n += b.ch(id).visible;
    return n;
}

TEST(ThunderstormOptions, DefaultsAndGivenValues) {
    Built b = must_build("thunderstorm", {}, "AB", host_config(10, 3));
    const ThunderstormConfig& c = effect_of(b).config();
    EXPECT_EQ(hex_of(c.lightning_color), "68a3e8");
    EXPECT_EQ(hex_of(c.glowing_text_color), "ef5411");
    EXPECT_EQ(c.text_glow_time, 6);
    EXPECT_EQ(c.raindrop_symbols, (std::vector<std::string>{"\\", ".", ","}));
    EXPECT_EQ(c.spark_symbols, (std::vector<std::string>{"*", ".", "'"}));
    EXPECT_EQ(hex_of(c.spark_glow_color), "ff4d00");
    EXPECT_EQ(c.spark_glow_time, 18);
    EXPECT_EQ(c.storm_time, 12);
    EXPECT_EQ(c.final_gradient_stops.size(), 3u);
    EXPECT_EQ(c.final_gradient_steps, std::vector<std::int64_t>{12});
    EXPECT_EQ(c.final_gradient_frames, 3);

    // A one- or two-digit number such as 39 is taken as an xterm colour index and not as a hex
    // colour, and the index is kept in the colour.
    Built given = must_build("thunderstorm", {"--raindrop-symbols", "|", "--lightning-color", "39"},
                             "AB", host_config(10, 3));
    EXPECT_EQ(effect_of(given).config().raindrop_symbols, std::vector<std::string>{"|"});
    EXPECT_EQ(effect_of(given).config().lightning_color.xterm_color,
              std::optional<std::uint8_t>(39));
}

TEST(ThunderstormOptions, RefusesBadValues) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The last two cases use the largest signed 64-bit number. One such duration fits, but the
    // total of a scene with several frames would overflow, so the build has to refuse it.
    const Case cases[] = {
        {{"--storm-time", "0"},
         "invalid value '0' for '--storm-time <STORM_TIME>': 0 is not a valid value. Argument "
         "must be an int > 0."},
        {{"--storm-time", "1.5"},
         "invalid value '1.5' for '--storm-time <STORM_TIME>': invalid int value: '1.5'"},
        {{"--spark-symbols", "**"},
         "invalid value '**' for '--spark-symbols <SPARK_SYMBOLS>...': invalid symbol: '**' "
         "argument must be a single character"},
        {{"--lightning-color", "300"},
         "invalid value '300' for '--lightning-color <LIGHTNING_COLOR>': invalid color value: "
         "'300'"},
        // Accepted by the parser, refused by the build rather than stopping the program.
        {{"--spark-glow-time", "9223372036854775807"},
         "Frame duration too large for the scene: 9223372036854775807"},
        {{"--text-glow-time", "9223372036854775807"},
         "Frame duration too large for the scene: 9223372036854775807"},
    };
    for (const Case& c : cases) {
        auto built = build_with("thunderstorm", c.args, "AB", host_config(10, 3));
        // A refusal is held as a string; without this assert std::get would throw when the build
        // succeeds.
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

TEST(Thunderstorm, BuildFillsThePoolsAndGivesTheTextItsFourScenes) {
    Built b = must_build("thunderstorm", {}, "AB\nCD", host_config(10, 4));
    Thunderstorm& fx = effect_of(b);
    // Every particle is free after the build, so later tests can find the number in flight by
    // subtracting the free count from 50 or 200.
    EXPECT_EQ(fx.raindrops().free.size(), 50u);
    EXPECT_EQ(fx.sparks().free.size(), 200u);
    EXPECT_EQ(fx.bolt_pool().size(), 200u);
    EXPECT_EQ(fx.spark_glow_colors().size(), 8u);
    EXPECT_EQ(hex_of(fx.spark_glow_colors().back()), "000000");
    EXPECT_EQ(b.ch(fx.raindrops().particles[0]).layer, 1);
    EXPECT_EQ(b.ch(fx.sparks().particles[0]).layer, 2);
    EXPECT_EQ(fx.phase(), ThunderstormPhase::Start);
    // Nothing is animated until the first tick moves the effect out of Start.
    EXPECT_EQ(b.ctx.active.count, 0u);

    // The expected colours come from the effect's own configured stops and steps, so this checks
    // how the scenes use the gradient and not the default colours themselves.
    InputResult<FinalGradient> final =
        make_final_gradient(b.ctx, fx.config().final_gradient_stops,
                            fx.config().final_gradient_steps, GradientDirection::Vertical);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        EXPECT_TRUE(ch.visible);
        const Color base = *final.value().color_at(ch.input_coord);
        // The storm shows the text at half lightness: fade ends on this colour and flash starts
        // from it.
        const Color dim = scale_lightness(base, 0.5);
        const Scene& fade = *ch.animation.scenes.get("fade");
        const Scene& unfade = *ch.animation.scenes.get("unfade");
        ASSERT_EQ(fade.frames.size(), 8u);
        ASSERT_EQ(unfade.frames.size(), 8u);
        // Eight frames of 12 ticks make a fade of 96 ticks, the length that the phase test counts.
        EXPECT_EQ(fade.frames[0].duration, 12);
        EXPECT_EQ(fg_hex(fade.frames.front()), hex_of(base));
        EXPECT_EQ(fg_hex(fade.frames.back()), hex_of(dim));
        EXPECT_EQ(fg_hex(unfade.frames.back()), hex_of(base));
        // The input has no background colour, so the fade must not bring one in.
        EXPECT_FALSE(bg_hex(fade.frames[3]).has_value());
        const Scene& glow = *ch.animation.scenes.get("glow");
        ASSERT_EQ(glow.frames.size(), 8u);
        EXPECT_EQ(fg_hex(glow.frames.front()), "ef5411");
        EXPECT_EQ(glow.frames[0].duration, 6);
        const Scene& flash = *ch.animation.scenes.get("flash");
        // Of 15 frames, index 7 is the middle one, with seven on each side; there the text is
        // brighter than its final colour, at 1.7 times the lightness.
        ASSERT_EQ(flash.frames.size(), 15u);
        EXPECT_EQ(fg_hex(flash.frames.front()), hex_of(dim));
        EXPECT_EQ(fg_hex(flash.frames[7]), hex_of(scale_lightness(base, 1.7)));
    }
}

TEST(Thunderstorm, DynamicHandlingFadesFromGreyAndReturnsToTheInputPair) {
    TerminalConfig config = host_config(6, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // The escape sequences give "b" a foreground and a background and take up no cells, so the
    // input characters are just "a" and "b", in that order.
    Built b = must_build("thunderstorm", {}, "a\x1b[32;41mb\x1b[0m", config);
    const Character& plain = b.ch(b.ctx.terminal.input_ids[0]);
    const Character& coloured = b.ch(b.ctx.terminal.input_ids[1]);
    const Scene& fade = *plain.animation.scenes.get("fade");
    ASSERT_EQ(fade.frames.size(), 8u);
    // Without an input foreground there is no colour to fade from, so a middle grey takes its
    // place.
    EXPECT_EQ(fg_hex(fade.frames.front()), "808080");
    // No input foreground: one extra frame in the input pair, without colour.
    const Scene& unfade = *plain.animation.scenes.get("unfade");
    ASSERT_EQ(unfade.frames.size(), 9u);
    EXPECT_FALSE(fg_hex(unfade.frames.back()).has_value());
    const Scene& back = *coloured.animation.scenes.get("unfade");
    // This character has an input foreground, so the unfade can end on it and needs no extra
    // frame.
    ASSERT_EQ(back.frames.size(), 8u);
    EXPECT_EQ(bg_hex(back.frames.back()), hex_of(*coloured.animation.input_bg));
    // The background dims too, and the flash keeps the dimmed background.
    const Scene& flash = *coloured.animation.scenes.get("flash");
    EXPECT_EQ(bg_hex(flash.frames[4]), hex_of(scale_lightness(*coloured.animation.input_bg, 0.5)));
    // The glow also gets the extra closing frame for a character without an input foreground: 8 +
    // 1 = 9.
    EXPECT_EQ(plain.animation.scenes.get("glow")->frames.size(), 9u);
}

TEST(Thunderstorm, FadesThenStormsForItsTimeThenUnfadesAndEnds) {
    Built b =
        must_build("thunderstorm", {"--storm-time", "2"}, "Hello\nWorld", host_config(20, 6), 3);
    Thunderstorm& fx = effect_of(b);
    // The first tick does nothing but leave Start as far as the count goes, yet it belongs to the
    // 96, so tick begins at 1.
    ASSERT_TRUE(b.next().has_value());
    EXPECT_EQ(fx.phase(), ThunderstormPhase::Fading);
    std::size_t tick = 1;
    while (fx.phase() == ThunderstormPhase::Fading) {
        ASSERT_TRUE(b.next().has_value());
        ++tick;
    }
    EXPECT_EQ(tick, 96u);  // 8 frames of 12 ticks
    // Read in the update of tick 96, before that tick's clock step.
    EXPECT_NEAR(fx.storm_start(), 95.0 / 120.0, 1e-9);
    bool rained = false;
    while (fx.phase() == ThunderstormPhase::Storm) {
        ASSERT_TRUE(b.next().has_value());
        ++tick;
        // Fewer than 50 free drops means that at least one is falling. The flag keeps this, since
        // all of them may be free again at a later tick.
        rained = rained || fx.raindrops().free.size() < 50;
    }
    EXPECT_TRUE(rained);
    EXPECT_GE(b.ctx.clock.elapsed - fx.storm_start(), 2.0);
    // The storm does not give way to the unfade in the middle of a strike, even when its time is
    // up.
    EXPECT_FALSE(fx.striking());
    const Frames rest = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(rest.finished);
    // The text is back in its final colours, and nothing is left in flight.
    InputResult<FinalGradient> final =
        make_final_gradient(b.ctx, fx.config().final_gradient_stops,
                            fx.config().final_gradient_steps, GradientDirection::Vertical);
    for (const CharId id : b.ctx.terminal.input_ids)
        EXPECT_EQ(hex_of(b.ch(id).animation.current_visual->fg_code),
                  hex_of(*final.value().color_at(b.ch(id).input_coord)));
    for (const CharId id : fx.raindrops().particles) EXPECT_FALSE(b.ch(id).visible);
    for (const CharId id : fx.sparks().particles) EXPECT_FALSE(b.ch(id).visible);
}

TEST(Thunderstorm, BoltsCoverEveryRowAndRefillTheirPool) {
    Built b = must_build("thunderstorm", {}, "AB", host_config(12, 9), 6);
    Thunderstorm& fx = effect_of(b);
    // Taken after the build, so it already includes the first 200 bolt characters, and the later
    // difference counts refills alone.
    const std::size_t characters = b.ctx.terminal.characters().size();
    std::size_t used = 0;
    for (int strike = 0; strike < 30; ++strike) {
        // No ticks run here, so the queue keeps the bolts of earlier strikes and each new one
        // starts at this index.
        const std::size_t before = fx.bolt_queue().size();
        fx.strike_bolt(b.ctx, false, 0);
        // The chance must be back at its starting value after every strike, or one bolt's
        // branching would change the next.
        EXPECT_DOUBLE_EQ(fx.branch_chance(), 0.05);
        // A set, because branches can put several characters on one row and only the rows reached
        // matter here.
        std::set<std::int64_t> rows;
        for (std::size_t i = before; i < fx.bolt_queue().size(); ++i) {
            const Character& ch = b.ch(fx.bolt_queue()[i]);
            // A new bolt stays hidden until the ticks reveal it piece by piece.
            EXPECT_FALSE(ch.visible);
            EXPECT_TRUE(ch.animation.current_visual->symbol == "|" ||
                        ch.animation.current_visual->symbol == "/" ||
                        ch.animation.current_visual->symbol == "\\");
            rows.insert(ch.motion.coord.row);
        }
        EXPECT_EQ(rows, (std::set<std::int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
        used += fx.bolt_queue().size() - before;
    }
    // 200 made at build, then 20 at a time whenever the pool ran dry.
    const std::size_t made = b.ctx.terminal.characters().size() - characters;
    EXPECT_EQ(made % 20, 0u);
    // Every character made is either queued or still in the pool. Thirty strikes over nine rows
    // use at least 270, more than the first 200, so at least four refills of 20 must happen.
    EXPECT_EQ(200 + made, used + fx.bolt_pool().size());
}

TEST(Thunderstorm, OneRowCanvasGivesAOneCharacterBolt) {
    Built b = must_build("thunderstorm", {}, "ABCDEFGH", host_config(8, 1), 2);
    Thunderstorm& fx = effect_of(b);
    for (int strike = 0; strike < 40; ++strike) {
        // Earlier bolts stay queued because no tick runs, so the size of each one is found as a
        // difference.
        const std::size_t before = fx.bolt_queue().size();
        fx.strike_bolt(b.ctx, false, 0);
        const std::size_t added = fx.bolt_queue().size() - before;
        // One character already spans the whole height. A second is allowed, as a bolt may have
        // more than one character on a row.
        EXPECT_TRUE(added == 1 || added == 2) << added;
    }
}

TEST(Thunderstorm, AStrikeRevealsItsBoltFlashesTheTextAndGlowsWhereItTouched) {
    // Five columns by eight rows of text fill the canvas exactly, so wherever the bolt goes it
    // meets text.
    std::string text = "#####";
    for (int row = 1; row < 8; ++row) text += "\n#####";
    // The long storm keeps its end away from this test: 60 seconds are 7200 ticks, while the wait
    // for a strike gives up after 5000.
    Built b = must_build("thunderstorm", {"--storm-time", "60"}, text, host_config(5, 8), 12);
    Thunderstorm& fx = effect_of(b);
    while (fx.phase() != ThunderstormPhase::Storm) ASSERT_TRUE(b.next().has_value());
    ASSERT_TRUE(tick_until_striking(b));

    // The strike's tick already shows one to three bolt characters; the next shows none.
    std::vector<CharId> bolt(fx.bolt_queue().begin(), fx.bolt_queue().end());
    bolt.insert(bolt.begin(), fx.revealed_bolt().begin(), fx.revealed_bolt().end());
    const std::size_t first = visible_count(b, bolt);
    EXPECT_GE(first, 1u);
    EXPECT_LE(first, 3u);
    ASSERT_TRUE(b.next().has_value());
    if (!fx.bolt_queue().empty()) {
        // The pause between two reveals shows here: the second tick of the strike adds nothing.
        EXPECT_EQ(visible_count(b, bolt), first);
        while (!fx.bolt_queue().empty()) ASSERT_TRUE(b.next().has_value());
    }
    // Impact: the whole bolt shows, sparks fly and every text character flashes.
    EXPECT_EQ(visible_count(b, bolt), bolt.size());
    const std::size_t sparks_out = 200 - fx.sparks().free.size();
    EXPECT_GE(sparks_out, 12u);
    EXPECT_LE(sparks_out, 18u);
    for (const CharId id : b.ctx.terminal.input_ids)
        EXPECT_EQ(b.ch(id).animation.active_scene->view(), "flash");

    while (fx.striking()) ASSERT_TRUE(b.next().has_value());
    // Ending the strike has to hide the characters as well as return them to the pool, or the next
    // bolt would start out visible.
    EXPECT_EQ(visible_count(b, bolt), 0u);
    for (const CharId id : bolt)
        EXPECT_NE(std::find(fx.bolt_pool().begin(), fx.bolt_pool().end(), id),
                  fx.bolt_pool().end());
    // The whole canvas is text, so the bolt touched text on every row it crossed.
    std::size_t glowing = 0;
    for (const CharId id : b.ctx.terminal.input_ids) {
        // A character whose scene has ended may have no active scene, so the optional is tested
        // before its name is read.
        const auto& active = b.ch(id).animation.active_scene;
        glowing += active && active->view() == "glow";
    }
    EXPECT_GE(glowing, 1u);
}

TEST(Thunderstorm, IgnoresUnknownCallbacks) {
    Built b = must_build("thunderstorm", {}, "AB", host_config(6, 3));
    Thunderstorm& fx = effect_of(b);
    // An id that the effect does not handle must leave both the phase and the pool as the build
    // made them.
    fx.on_callback(b.ctx, b.ctx.terminal.input_ids[0], EffectCallback{7, {}});
    EXPECT_EQ(fx.phase(), ThunderstormPhase::Start);
    EXPECT_EQ(fx.bolt_pool().size(), 200u);
}

TEST(Thunderstorm, AnEmptyListIsABuildError) {
    // The command line never gives an empty list; a record made in code can.
    using Cfg = ThunderstormConfig;
    // Each entry changes one field of a config and gives the message expected from the build.
    // Working on the record directly passes by the parser, so the build's own check is what
    // answers.
    expect_build_errors<Thunderstorm, Cfg>(
        "thunderstorm",
        {
            {[](Cfg& c) { c.raindrop_symbols.clear(); },
             "ParticlePool requires at least one symbol."},
            {[](Cfg& c) { c.spark_symbols.clear(); }, "ParticlePool requires at least one symbol."},
        });
}

TEST(Thunderstorm, BoltsStayWithinTenCharactersPerRow) {
    // Unchecked, branches of branches grow a bolt like 1.05^rows: thousands of characters on a
    // tall canvas. Every walk still reaches the bottom row.
    for (const std::uint32_t rows : {9u, 40u, 128u}) {
        // The canvas is tall and narrow in the later rounds, because branches have more chances to
        // branch again with every row.
        Built b = must_build("thunderstorm", {}, "AB", host_config(12, rows), 8);
        Thunderstorm& fx = effect_of(b);
        std::size_t largest = 0;
        for (int strike = 0; strike < 40; ++strike) {
            const std::size_t before = fx.bolt_queue().size();
            fx.strike_bolt(b.ctx, false, 0);
            const std::size_t size = fx.bolt_queue().size() - before;
            // At least one character per row is the lower bound, so the limit on size must not cut
            // a bolt short of the bottom.
            EXPECT_GE(size, rows);
            largest = std::max(largest, size);
        }
        // The limit grows with the height: 90 characters for 9 rows, 400 for 40 and 1280 for 128.
        EXPECT_LE(largest, 10u * rows) << rows << " rows";
    }
}

TEST(Thunderstorm, TheStormEndsWithinTwoSecondsOfItsTimeOnAnyHeight) {
    struct Case {
        std::uint32_t rows;
        std::uint64_t seed;
    };
    // Seeds with a strike running when the storm time passes.
    const Case cases[] = {{24, 3}, {150, 1}, {300, 2}};
    for (const Case& c : cases) {
        Built b = must_build("thunderstorm", {"--storm-time", "2"}, "AB", host_config(8, c.rows),
                             c.seed);
        Thunderstorm& fx = effect_of(b);
        std::size_t tick = 0;
        // Stays empty until the storm's time has passed, and is then set once, so later ticks do
        // not move it.
        std::optional<std::size_t> due;
        bool striking_when_due = false;
        while (fx.phase() != ThunderstormPhase::Unfading) {
            ASSERT_TRUE(b.next().has_value());
            ++tick;
            // The clock has stepped: this is the time the next tick reads.
            if (!due && fx.phase() == ThunderstormPhase::Storm &&
                b.ctx.clock.elapsed - fx.storm_start() >= 2.0) {
                // The next tick is the first that can see the time as passed. The phase is still
                // Storm here, so the loop runs at least once more and tick - *due below cannot
                // wrap around.
                due = tick + 1;
                striking_when_due = fx.striking();
            }
        }
        ASSERT_TRUE(due.has_value());
        // Without a running strike the storm could end at once and the limit would not be tested,
        // so a seed that no longer gives one fails here and has to be replaced.
        EXPECT_TRUE(striking_when_due) << c.rows << " rows";
        // 240 ticks at 120 per second are the two seconds allowed, and the same limit holds for 24
        // rows and for 300.
        EXPECT_LE(tick - *due, 240u) << c.rows << " rows";
    }
}

}  // namespace
}  // namespace rilk::fxtest
