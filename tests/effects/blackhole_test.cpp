/*
 * Tests the blackhole effect by building it with a seed, advancing it one tick per next() call and
 * reading its state beside the characters in the terminal. Together the tests cover a run from the
 * placed ring and scattered stars, through infall, collapse and the pulsing singularity, to the
 * explosion and the return home. Others check input colours, deferred frame text and refused
 * options. One test replays the build's random draws, so the number and order of draws in the
 * effect are part of what is tested.
 */
#include "effects/blackhole.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// The cast is to a reference, so a build holding some other effect throws std::bad_cast here
// instead of giving a null pointer. The result is valid only while the build keeps its effect.
Blackhole& effect_of(Built& b) {
    return dynamic_cast<Blackhole&>(*b.effect);
}

// Makes n letters with no blanks among them and breaks the line before index 40, 80 and so on. The
// breaks are not counted in n: 60 gives rows of 40 and 20 letters, and 1500 gives 38 rows, which
// fit the 45-row canvas used further down.
std::string text_of(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && i % 40 == 0) text += '\n';
        text += static_cast<char>('A' + i % 26);
    }
    return text;
}

TEST(Blackhole, RingSizeAndReleasePaceFollowCanvasAndText) {
    struct Case {
        std::uint32_t cols, rows;
        std::size_t characters;
        std::int64_t radius;
        std::size_t ring;
        std::int64_t delay;
    };
    // In these cases the ring takes three characters per unit of radius, or all of them if there
    // are fewer: radius 5 takes 15 of 30, but 10 of 10. The delay is 100 divided by the ring size
    // in whole numbers, and at least 6: 100 / 15 gives 6, 100 / 9 gives 11, and 100 / 60 would
    // give 1 but is held at 6.
    const Case cases[] = {
        {80, 24, 30, 5, 15, 6}, {80, 24, 10, 5, 10, 10},    {80, 24, 1, 5, 1, 100},
        {10, 5, 10, 3, 9, 11},  {200, 100, 200, 20, 60, 6}, {137, 33, 200, 7, 21, 6},
    };
    for (const Case& c : cases) {
        Built b = must_build("blackhole", {}, text_of(c.characters), host_config(c.cols, c.rows));
        const Blackhole& fx = effect_of(b);
        const std::string where = std::to_string(c.cols) + "x" + std::to_string(c.rows) + ", " +
                                  std::to_string(c.characters);
        EXPECT_EQ(fx.radius(), c.radius) << where;
        EXPECT_EQ(fx.ring_ids().size(), c.ring) << where;
        EXPECT_EQ(fx.release_delay(), c.delay) << where;
        EXPECT_EQ(fx.star_ids().size(), c.characters - c.ring) << where;
        // The set drops repeated ids, so its size matches only if no character was picked for the
        // ring twice.
        const std::set<CharId> ring(fx.ring_ids().begin(), fx.ring_ids().end());
        EXPECT_EQ(ring.size(), c.ring) << where;
        // Ring characters wait at home, stars are scattered inside the canvas; all show.
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            EXPECT_TRUE(ch.visible);
            if (ring.count(id)) {
                EXPECT_EQ(ch.motion.coord, ch.input_coord) << where;
            } else {
                EXPECT_GE(ch.motion.coord.column, 1) << where;
                EXPECT_LE(ch.motion.coord.column, static_cast<std::int64_t>(c.cols)) << where;
                EXPECT_GE(ch.motion.coord.row, 1) << where;
                EXPECT_LE(ch.motion.coord.row, static_cast<std::int64_t>(c.rows)) << where;
            }
        }
    }
}

TEST(Blackhole, SingleCharacterIsReleasedOnTick101ToTheRightOfTheCentre) {
    Built b = must_build("blackhole", {}, "X", host_config(80, 24));
    const CharId id = b.ctx.terminal.input_ids[0];
    // A ring of one has a delay of 100. Those ticks must still yield frames although no character
    // is active yet.
    for (int tick = 1; tick <= 100; ++tick) {
        ASSERT_TRUE(b.next());
        ASSERT_EQ(b.ctx.active.count, 0u) << tick;
    }
    ASSERT_TRUE(b.next());
    EXPECT_EQ(b.ctx.active.to_vec(), std::vector<CharId>{id});
    EXPECT_EQ(b.ch(id).layer, 1);
    const Coord centre = b.ctx.terminal.canvas.center;
    const Path* ring = b.ch(id).motion.paths.get(SharedId("blackhole"));
    ASSERT_NE(ring, nullptr);
    // The offset of 10 columns is twice the radius of 5 that an 80x24 canvas gets. Doubling the
    // columns keeps the ring round, as terminal cells are about twice as tall as wide.
    EXPECT_EQ(ring->waypoints.back().coord, (Coord{centre.column + 10, centre.row}));
    EXPECT_EQ(b.ch(id).motion.paths.get(SharedId("blackhole_rotation"))->waypoints.size(), 1u);
}

TEST(Blackhole, PhasesRunOnceAndLayersStayAsSet) {
    Built b = must_build("blackhole", {}, text_of(60), host_config(60, 12), 4);
    Blackhole& fx = effect_of(b);
    // Starts with the phase held before the first tick and grows only on a change, so a phase
    // entered twice would be listed twice and fail the comparison below.
    std::vector<Blackhole::Phase> seen{fx.phase()};
    std::size_t first_release = 0, frames = 0;
    while (b.next()) {
        ++frames;
        // Zero can mean "not seen yet" because frames is at least 1 here. With 60 characters on
        // 60x12 the ring has 9 and the delay is 11, so the first release belongs to frame 12.
        if (first_release == 0 && b.ctx.active.count > 0) first_release = frames;
        if (fx.phase() != seen.back()) seen.push_back(fx.phase());
        // The limit turns an effect that never ends into a failure instead of a hanging test.
        ASSERT_LT(frames, 20000u);
    }
    EXPECT_EQ(first_release, static_cast<std::size_t>(fx.release_delay() + 1));
    EXPECT_EQ(seen, (std::vector<Blackhole::Phase>{
                        Blackhole::Phase::FormingRing, Blackhole::Phase::RotationAndInfall,
                        Blackhole::Phase::Collapse, Blackhole::Phase::Singularity,
                        Blackhole::Phase::Settling}));
    const std::set<CharId> ring(fx.ring_ids().begin(), fx.ring_ids().end());
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        EXPECT_EQ(ch.motion.coord, ch.input_coord);
        // Coming home does not reset the layers. The first ring id is the character that pulses as
        // the singularity, and it alone ends on layer 3.
        const std::int64_t layer = id == fx.ring_ids()[0] ? 3 : ring.count(id) ? 1 : 2;
        EXPECT_EQ(ch.layer, layer) << id;
    }
    EXPECT_FALSE(b.next().has_value());
}

TEST(Blackhole, DynamicHandlingCoolsDownToTheInputColours) {
    TerminalConfig config = host_config(20, 5);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // The three characters are one plain, one with only a foreground and one with only a
    // background: the reset before the last drops the green. The run is then drained, because the
    // checks read the visual each character is left with.
    Built b = must_build("blackhole", {}, "a\x1b[38;2;0;200;0mb\x1b[0m\x1b[41mc\x1b[0m", config);
    while (b.next()) {
    }
    const auto& ids = b.ctx.terminal.input_ids;
    const CharacterVisual* plain = b.ch(ids[0]).animation.current_visual;
    const CharacterVisual* green = b.ch(ids[1]).animation.current_visual;
    const CharacterVisual* red_bg = b.ch(ids[2]).animation.current_visual;
    EXPECT_EQ(plain->symbol, "a");
    EXPECT_FALSE(plain->fg_code.has_value());
    EXPECT_FALSE(plain->bg_code.has_value());
    // 200 is c8 in hexadecimal.
    EXPECT_EQ(hex_of(green->fg_code), "00c800");
    EXPECT_FALSE(red_bg->fg_code.has_value());
    EXPECT_TRUE(red_bg->bg_code.has_value());
}

// Build's draws replayed from the seed: the ring sample, then per character in reading order its
// star symbol and colour index and, for a star, its column, row and the r of its infall speed.
TEST(Blackhole, StarsStandAndFallAsTheSeedDraws) {
    const std::uint64_t seed = 6;
    Built b = must_build("blackhole", {}, text_of(60), host_config(60, 12), seed);
    const Blackhole& fx = effect_of(b);
    const Terminal& terminal = b.ctx.terminal;
    ASSERT_EQ(fx.radius(), 3);
    // A second generator with the same seed yields the same numbers, provided that every draw
    // below is made in the order the build makes it.
    Rng rng = Rng::from_seed(seed);
    std::vector<CharId> candidates =
        terminal.select_characters(Terminal::CharacterSelection::input_only());
    std::vector<CharId> ring;
    // Nine is three times the radius asserted above. Each draw is an index into what remains, so
    // the erase must keep the others in order or later picks would differ.
    while (ring.size() < 9 && !candidates.empty()) {
        const auto i = static_cast<std::ptrdiff_t>(rng.randbelow(candidates.size()));
        ring.push_back(candidates[static_cast<std::size_t>(i)]);
        candidates.erase(candidates.begin() + i);
    }
    ASSERT_EQ(fx.ring_ids(), ring);

    std::vector<CharId> reading = terminal.input_ids;
    // Rows count upwards from the bottom of the canvas, so the larger row sorts first.
    std::stable_sort(reading.begin(), reading.end(), [&](CharId a, CharId c) {
        const Coord x = b.ch(a).input_coord, y = b.ch(c).input_coord;
        return x.row != y.row ? x.row > y.row : x.column < y.column;
    });
    const std::vector<std::string> symbols{"*", "'", "`", "¤", "•", "°", "·"};
    std::size_t stars = 0;
    for (const CharId id : reading) {
        const Character& ch = b.ch(id);
        const std::string symbol = symbols[rng.randbelow(7)];
        // The colour index is not checked, but leaving out its draw would shift all the draws
        // after it.
        rng.randbelow(7);
        ASSERT_TRUE(ch.animation.active_scene);
        const Scene& look = *ch.animation.scenes.get(*ch.animation.active_scene);
        EXPECT_EQ(look.frames.at(0).visual->symbol, symbol) << id;
        // Ring characters stay at home and use only the two draws above. Going on would consume
        // numbers that belong to the next character.
        if (std::find(ring.begin(), ring.end(), id) != ring.end()) continue;
        const std::int64_t column = terminal.canvas.random_column(rng, false);
        const std::int64_t row = terminal.canvas.random_row(rng, false);
        const double r = rng.random();
        EXPECT_EQ(ch.motion.coord, (Coord{column, row})) << id;
        const Path* infall = ch.motion.paths.get("singularity");
        ASSERT_NE(infall, nullptr);
        // Uniform from 0.17 up to 0.3: the span is 0.3 - 0.17 as a double.
        EXPECT_EQ(infall->speed, 0.17 + r * 0.12999999999999998) << id;
        ++stars;
    }
    EXPECT_EQ(stars, 51u);
}

// The tick the stars fall in, each is raised to layer 2 and starts its fade, which follows its
// infall; until then each stands on layer 0 showing its star.
TEST(Blackhole, FallingStarsRiseToLayerTwoAndFade) {
    Built b = must_build("blackhole", {}, text_of(60), host_config(60, 12), 4);
    Blackhole& fx = effect_of(b);
    // A copy, so the loops below do not depend on what the effect does to its own list while it
    // runs.
    const std::vector<CharId> stars = fx.star_ids();
    // The loop ends after the tick that leaves FormingRing. The stars set off in the tick after
    // that, hence one more next() before the checks.
    while (fx.phase() == Blackhole::Phase::FormingRing) {
        for (const CharId id : stars) ASSERT_EQ(b.ch(id).layer, 0) << id;
        ASSERT_TRUE(b.next());
    }
    ASSERT_TRUE(b.next());
    for (const CharId id : stars) {
        const Character& ch = b.ch(id);
        EXPECT_EQ(ch.layer, 2) << id;
        ASSERT_TRUE(ch.animation.active_scene) << id;
        const Scene* fade = ch.animation.scenes.get(*ch.animation.active_scene);
        ASSERT_NE(fade, nullptr);
        EXPECT_EQ(fade->sync, SyncMode::Step) << id;
        EXPECT_EQ(fade->frames.back().visual->symbol, " ") << id;
        EXPECT_TRUE(b.ctx.active.contains(id)) << id;
    }
}

// Needs a build that has not yet passed the singularity, and leaves it at the first tick seen in
// Settling. It returns void because the ASSERT macros leave with a plain return, so a failed one
// ends this helper and not the test that called it.
void expect_pulse_then_bursts(Built& b) {
    Blackhole& fx = effect_of(b);
    while (fx.phase() != Blackhole::Phase::Singularity) ASSERT_TRUE(b.next());
    const Character& core = b.ch(fx.ring_ids()[0]);
    // Takes the scene added last, which relies on scenes being kept in the order they were added
    // and on reading them as soon as the phase begins.
    const Scene& pulse = (core.animation.scenes.end() - 1)->value;
    const std::vector<std::string> round{"◦", "◎", "◉", "●", "◉", "◎", "◦"};
    const std::vector<std::string> stars = hexes(fx.config().star_colors);
    // Three rounds of the seven symbols: frame 10, for example, shows round[3], the full disc. At
    // 3 ticks a frame the pulse lasts 63 ticks.
    ASSERT_EQ(pulse.frames.size(), 21u);
    for (std::size_t i = 0; i < 21; ++i) {
        EXPECT_EQ(pulse.frames[i].visual->symbol, round[i % 7]) << i;
        EXPECT_EQ(pulse.frames[i].duration, 3) << i;
        const std::optional<std::string> fg = fg_hex(pulse.frames[i]);
        ASSERT_TRUE(fg);
        // Only membership is checked, so the test does not depend on which star colour a frame
        // gets.
        EXPECT_NE(std::find(stars.begin(), stars.end(), *fg), stars.end()) << *fg;
    }

    while (fx.phase() != Blackhole::Phase::Settling) ASSERT_TRUE(b.next());
    // These are five points 72 degrees apart on a circle of radius 3 with its columns doubled. At
    // 72 degrees, 6 * 0.309 = 1.85 rounds to column 2 and 3 * 0.951 = 2.85 to row 3; at 144
    // degrees, -4.85 rounds to -5 and 1.76 to 2.
    const std::set<std::pair<std::int64_t, std::int64_t>> around{
        {6, 0}, {2, 3}, {-5, 2}, {-5, -2}, {2, -3}};
    std::set<std::pair<std::int64_t, std::int64_t>> used;
    const std::set<CharId> ring(fx.ring_ids().begin(), fx.ring_ids().end());
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        // The explosion adds the burst path, then the settle path: after the ring's four paths
        // or a star's infall.
        ASSERT_EQ(ch.motion.paths.size(), ring.count(id) ? 6u : 3u) << id;
        EXPECT_EQ(ch.animation.current_visual->symbol, ch.symbol) << id;
        // Counted from the end because the number of earlier paths differs: the burst is at index
        // 4 for a ring character and at index 1 for a star.
        const Path& burst = (ch.motion.paths.end() - 2)->value;
        const Coord to = burst.waypoints.back().coord;
        const std::pair<std::int64_t, std::int64_t> offset{to.column - ch.input_coord.column,
                                                           to.row - ch.input_coord.row};
        EXPECT_TRUE(around.count(offset)) << offset.first << "," << offset.second;
        used.insert(offset);
        // The comparison is exact, so the speed must be one of these doubles and not a computed
        // value close to it.
        EXPECT_TRUE(burst.speed == 0.3 || burst.speed == 0.4) << burst.speed;
        const Path& settle = (ch.motion.paths.end() - 1)->value;
        EXPECT_EQ(settle.waypoints.back().coord, ch.input_coord);
        EXPECT_TRUE(settle.speed == 0.04 || settle.speed == 0.05 || settle.speed == 0.06)
            << settle.speed;
    }
    // Equality also demands that each of the five points was used by at least one character.
    EXPECT_EQ(used, around);
}

// The singularity pulses 21 frames of 3 ticks; then every character flashes and bursts to one of
// the five points around its home and settles back slowly. On a large text the explosion is made
// over several ticks before it starts: each character still gets it once, in its own symbol.
TEST(Blackhole, SingularityPulsesThenEachCharacterBurstsNearItsHome) {
    struct Case {
        std::size_t characters;
        std::int64_t cols, rows;
    };
    for (const Case& c : {Case{60, 60, 12}, Case{1500, 80, 45}}) {
        // Adds the character count to failures reported from the helper, whose lines are the same
        // for both cases.
        SCOPED_TRACE(c.characters);
        Built b =
            must_build("blackhole", {}, text_of(c.characters), host_config(c.cols, c.rows), 4);
        expect_pulse_then_bursts(b);
    }
}

// The explosion is started once the frame before it is placed. A host that defers the text,
// asking for it only now and then, must still get each tick's own frame, never one that shows
// the explosion a tick early.
TEST(Blackhole, DeferredTextShowsEachTicksOwnFrame) {
    // Same text, canvas and seed, so the two builds pass through the same states and differ only
    // in when the frame text is composed.
    Built shown = must_build("blackhole", {}, text_of(60), host_config(60, 12), 4);
    Built deferred = must_build("blackhole", {}, text_of(60), host_config(60, 12), 4);
    deferred.ctx.terminal.defer_frame_text = true;
    Blackhole& fx = effect_of(deferred);
    std::size_t tick = 0, settling_seen = 0;
    while (std::optional<std::string> text = shown.next()) {
        // Both builds must have made the same tick before their texts are compared. A deferred
        // tick still returns a value, since a missing one means the end of the run.
        ASSERT_EQ(deferred.next(), std::optional<std::string>(""));
        ++tick;
        const bool settling = fx.phase() == Blackhole::Phase::Settling;
        // The count limits the close watch to the singularity and the first three settling ticks.
        if (settling) ++settling_seen;
        // Every tick around the explosion, every third elsewhere.
        const bool near =
            settling_seen <= 3 && (fx.phase() == Blackhole::Phase::Singularity || settling);
        if (near || tick % 3 == 0) {
            ASSERT_EQ(deferred.ctx.terminal.composed_frame_text(), *text) << tick;
        }
    }
    // Without this the test could pass on a run that never reached the explosion.
    EXPECT_GT(settling_seen, 0u);
    EXPECT_FALSE(deferred.next().has_value());
}

TEST(Blackhole, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The second case puts a valid colour before the bad one, and the message must name only the
    // bad one.
    const Case cases[] = {
        {{"--blackhole-color", "red"},
         "invalid value 'red' for '--blackhole-color <BLACKHOLE_COLOR>': invalid color value: "
         "'red'"},
        {{"--star-colors", "ffcc0d", "zz"},
         "invalid value 'zz' for '--star-colors <STAR_COLORS>...': invalid color value: "
         "'zz'"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_effect("blackhole", c.args);
        // Must come before std::get, which throws if the variant holds a parsed command instead of
        // a message.
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message;
        EXPECT_EQ(std::get<std::string>(parsed), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
