/*
 * Builds the "unstable" effect through the harness and checks it in two ways: by reading the paths
 * and scenes stored on each character after the build, and by stepping the effect frame by frame.
 * Stepping follows a fixed timeline: 150 frames of rumbling, an explosion to the canvas edge, a
 * hold of 30 frames, then the reassembly. The order of calls matters, because b.next() advances
 * the effect and the phase and coordinate checks hold only at that point. The last test covers
 * refused options, which yield a message in place of a built effect.
 */
#include "effects/unstable.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// Sorting drops the order but keeps duplicates, so two lists compare equal only if they name the
// same cells equally often. Two characters sharing one start cell would therefore show up as a
// difference.
std::vector<std::pair<std::int64_t, std::int64_t>> sorted_pairs(const std::vector<Coord>& cs) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const Coord& c : cs) out.emplace_back(c.column, c.row);
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Unstable, StartsJumbledOverTheHomeCellsAndExplodesToTheBorder) {
    // Seeds are fixed because the check that the starts differ from the homes would fail for an
    // arrangement that happens to leave every character in place.
    for (const std::uint64_t seed : {1u, 2u, 3u}) {
        Built b = must_build("unstable", {}, "ABCDEF\nGHIJKL\nMNOPQR", host_config(30, 9), seed);
        const auto& fx = dynamic_cast<Unstable&>(*b.effect);
        const Canvas& canvas = b.ctx.terminal.canvas;
        std::vector<Coord> homes, starts;
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            homes.push_back(ch.input_coord);
            // ASSERT leaves the test here on null, so the dereferences below are not reached.
            ASSERT_NE(fx.start_coord(id), nullptr);
            starts.push_back(*fx.start_coord(id));
            EXPECT_EQ(ch.motion.coord, *fx.start_coord(id));
            EXPECT_TRUE(ch.visible);
            const Coord burst = ch.motion.paths.get("explosion")->waypoints.at(0).coord;
            EXPECT_TRUE(canvas.contains(burst));
            // Being inside the canvas is not enough: at least one coordinate must lie on an edge.
            // A corner meets two of the four conditions.
            EXPECT_TRUE(burst.column == canvas.left || burst.column == canvas.right ||
                        burst.row == canvas.bottom || burst.row == canvas.top)
                << burst.column << "," << burst.row;
            EXPECT_EQ(ch.motion.paths.get("reassembly")->waypoints.at(0).coord, ch.input_coord);
        }
        // Sorted, the starts must equal the homes, so the jumble is a permutation of the home
        // cells. Unsorted, in input order, they must differ, which one displaced pair already
        // satisfies.
        EXPECT_EQ(sorted_pairs(starts), sorted_pairs(homes)) << "seed " << seed;
        EXPECT_NE(starts, homes) << "seed " << seed;
        EXPECT_EQ(b.ctx.active.count, 0u);
    }
}

TEST(Unstable, ScenesRunFromTheHomeColourToTheUnstableColourAndBack) {
    Built b = must_build("unstable", {}, "AB\nCD", host_config(20, 6));
    const auto& fx = dynamic_cast<Unstable&>(*b.effect);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const std::string home = hex_of(*fx.final_colors().at(id).fg);
        const Scene& rumble = *b.ch(id).animation.scenes.get("rumble");
        ASSERT_EQ(rumble.frames.size(), 13u);
        // 130 ticks over 13 frames is 10 a frame; "final" below has as many frames but 39 ticks,
        // so 3 each.
        EXPECT_EQ(rumble.total_ticks, 130u);
        EXPECT_EQ(fg_hex(rumble.frames.front()), home);
        EXPECT_EQ(fg_hex(rumble.frames.back()), "ff9200");
        const Scene& final = *b.ch(id).animation.scenes.get("final");
        ASSERT_EQ(final.frames.size(), 13u);
        EXPECT_EQ(final.total_ticks, 39u);
        EXPECT_EQ(fg_hex(final.frames.front()), "ff9200");
        EXPECT_EQ(fg_hex(final.frames.back()), home);
    }
}

TEST(Unstable, OnlyTheJitterFramesDisplaceTheText) {
    std::set<std::int64_t> jitter;
    // Replays the expected schedule. No frame up to 30 counts, and the interval shrinks by one
    // after each hit: 36 is the first multiple of 18, then 51 = 3 x 17, 64 = 4 x 16, 75 = 5 x 15.
    // At 131 the interval reaches 1 and every frame up to 149 hits. That is 17 hits up to 130 and
    // 19 after, 36 in all.
    for (std::int64_t f = 0, interval = 18; f < 150; ++f)
        if (f > 30 && f % interval == 0) {
            jitter.insert(f);
            interval = std::max<std::int64_t>(interval - 1, 1);
        }
    ASSERT_EQ(jitter.size(), 36u);

    Built b = must_build("unstable", {}, "ABCDEF\nGHIJKL", host_config(20, 6), 5);
    std::vector<std::string> plain;
    for (int f = 0; f < 150; ++f) {
        const auto frame = b.next();
        ASSERT_TRUE(frame);
        plain.push_back(plain_text(*frame));
        const auto& fx = dynamic_cast<Unstable&>(*b.effect);
        // A jitter may show in the drawn frame only; by the time next() returns, each coordinate
        // must be back at its start, or offsets would add up.
        for (const CharId id : b.ctx.terminal.input_ids)
            ASSERT_EQ(b.ch(id).motion.coord, *fx.start_coord(id)) << "after frame " << f;
    }
    std::size_t displaced = 0;
    for (std::int64_t f = 0; f < 150; ++f) {
        // Frame 0 lies outside the schedule and serves as the undisturbed text. The check runs one
        // way: a displaced frame must be scheduled, but a scheduled frame may look undisturbed.
        // The count after the loop keeps the test from passing when nothing is ever displaced.
        if (plain[f] == plain[0]) continue;
        EXPECT_TRUE(jitter.count(f)) << "frame " << f << " is displaced";
        ++displaced;
    }
    EXPECT_GT(displaced, 0u);
    EXPECT_EQ(b.ctx.active.count, 0u);
}

TEST(Unstable, ExplodesHoldsThirtyFramesThenReassemblesAndStops) {
    TerminalConfig dynamic = host_config(16, 5);
    dynamic.existing_color_handling = ExistingColorHandling::Dynamic;
    struct Case {
        std::string text;
        TerminalConfig config;
    };
    // With input colours the closing scenes of "b" and "c" do not start on the look the hold
    // shows, and "a" has no colour of its own.
    const Case cases[] = {
        {"X", host_config(16, 5)},
        {"ABCD\nEFGH", host_config(16, 5)},
        {"a\x1b[48;2;0;0;128mb\x1b[0m\x1b[38;2;0;200;0mc\x1b[0m\nABCD", dynamic},
    };
    for (const Case& c : cases) {
        const std::string& text = c.text;
        Built b = must_build("unstable", {}, text, c.config, 9);
        const auto& fx = dynamic_cast<Unstable&>(*b.effect);
        // One character has one home cell, so the jumble can only leave it there.
        if (text == "X") {
            const CharId id = b.ctx.terminal.input_ids.at(0);
            EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
        }
        for (int f = 0; f < 150; ++f) ASSERT_TRUE(b.next());
        std::optional<std::string> last = b.next();  // first explosion step
        ASSERT_TRUE(last);
        EXPECT_EQ(fx.phase(), 1);
        // The guard ends the loop after 1000 steps if characters stay active. The assignment
        // inside ASSERT_TRUE keeps the newest frame, so "last" ends up as the final frame of the
        // explosion.
        std::size_t guard = 0;
        while (b.ctx.active.count > 0 && guard++ < 1000) ASSERT_TRUE(last = b.next());
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Coord at = b.ch(id).motion.coord;
            EXPECT_EQ(at, b.ch(id).motion.paths.get("explosion")->waypoints.at(0).coord);
        }
        // Nothing moves or changes its look while the reassembly is made ready.
        std::vector<std::string> hold;
        for (int f = 0; f < 30; ++f) hold.push_back(*b.next());
        // All 30 held frames must equal the last explosion frame, escape codes included, so a
        // colour change fails as well as a movement.
        EXPECT_EQ(std::count(hold.begin(), hold.end(), *last), 30) << text;
        EXPECT_EQ(fx.phase(), 1);
        ASSERT_TRUE(b.next());  // first reassembly step
        EXPECT_EQ(fx.phase(), 2);
        Frames rest = run_all(b.ctx, *b.effect);
        ASSERT_TRUE(rest.finished);
        // The call above already played the first of the 39 ticks, which leaves 38. Movement may
        // take longer, hence a lower bound.
        EXPECT_GE(rest.frames.size(), 38u);  // "final" plays 39 ticks from the first call
        for (const CharId id : b.ctx.terminal.input_ids) {
            EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
            EXPECT_EQ(b.ch(id).animation.current_visual,
                      b.ch(id).animation.scenes.get("final")->frames.back().visual);
        }
        EXPECT_FALSE(b.next());
    }
}

TEST(Unstable, DynamicHandlingStartsFromTheInputColours) {
    // "a" without colour, "b" with a background only, "c" with a foreground only.
    const std::string text = "a\x1b[48;2;0;0;128mb\x1b[0m\x1b[38;2;0;200;0mc\x1b[0m";
    TerminalConfig config = host_config(10, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("unstable", {}, text, config);
    const auto ids = b.ctx.terminal.input_ids;
    ASSERT_EQ(ids.size(), 3u);
    struct Expect {
        std::optional<std::string> rumble_fg0, rumble_bg0, final_last_fg, final_last_bg;
        std::size_t final_frames;
    };
    // Without an input foreground the rumble starts from grey 808080, and "final" needs a 14th
    // frame to drop the foreground again. "c" has its own foreground to fade into, so 13 frames
    // are enough. Its green 200 is c8 in hex.
    const Expect expect[] = {
        {"808080", std::nullopt, std::nullopt, std::nullopt, 14},
        {"808080", "000080", std::nullopt, "000080", 14},
        {"00c800", std::nullopt, "00c800", std::nullopt, 13},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        const Character& ch = b.ch(ids[i]);
        const Scene& rumble = *ch.animation.scenes.get("rumble");
        EXPECT_EQ(fg_hex(rumble.frames.front()), expect[i].rumble_fg0) << i;
        EXPECT_EQ(fg_hex(rumble.frames.back()), "ff9200") << i;
        EXPECT_EQ(bg_hex(rumble.frames.front()), expect[i].rumble_bg0) << i;
        const Scene& final = *ch.animation.scenes.get("final");
        ASSERT_EQ(final.frames.size(), expect[i].final_frames) << i;
        EXPECT_EQ(fg_hex(final.frames.back()), expect[i].final_last_fg) << i;
        EXPECT_EQ(bg_hex(final.frames.back()), expect[i].final_last_bg) << i;
        // The look before the first tick is the start pair, not the scene's first frame.
        ASSERT_NE(ch.animation.current_visual, nullptr);
        EXPECT_EQ(hex_of(ch.animation.current_visual->fg_code), expect[i].rumble_fg0) << i;
    }
}

TEST(Unstable, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--explosion-speed", "0"},
         "invalid value '0' for '--explosion-speed <EXPLOSION_SPEED>': 0 is not a valid value. "
         "Argument must be a float > 0."},
        {{"--unstable-color", "red"},
         "invalid value 'red' for '--unstable-color <UNSTABLE_COLOR>': invalid color value: "
         "'red'"},
        {{"--reassembly-ease", "wobbly"},
         "invalid value 'wobbly' for '--reassembly-ease <REASSEMBLY_EASE>': invalid easing "
         "function: 'wobbly'"},
    };
    for (const Case& c : cases) {
        auto built = build_with("unstable", c.args, "AB", host_config(10, 3));
        // A refused option gives the string alternative of the variant. Asserting that first
        // matters because std::get throws when another alternative is held.
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
