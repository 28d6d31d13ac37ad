/*
 * Checks how the swarm effect cuts text into groups, flies them through shared areas and lands
 * them. make_swarms splits the characters into runs; building gives members of a run a common
 * spawn point outside the canvas, a chain of paths and two scenes, a flash and a landing. Ticking
 * releases runs from the back of the pending list, the next one when the active set has nearly
 * emptied. The tests inspect the prepared paths and scenes directly, then tick the effect to check
 * release order and coordination.
 */
#include "effects/swarm.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

TEST(Swarm, CutsTheTextIntoRunsAndFoldsAShortRestIntoTheRunBefore) {
    struct Case {
        std::size_t n, size;
        std::vector<std::size_t> sizes;
    };
    // A rest shorter than half the run size joins the run before it. 45 by 4 leaves 1, below 2, so
    // the last run grows to 5; 8 by 6 leaves 2, below 3, so a single run of 8 remains.
    const Case cases[] = {
        {25, 2, {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 1}},  // a rest of 1 is not below 2 / 2
        {45, 4, {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5}},
        {5, 1, {1, 1, 1, 1, 1}},
        {7, 7, {7}},
        {8, 6, {8}},
    };
    for (const Case& c : cases) {
        std::vector<CharId> ids(c.n);
        // Ids are 0 to n - 1, so a lost, repeated or reordered character shows up when the runs
        // are joined again.
        std::iota(ids.begin(), ids.end(), 0u);
        const auto swarms = make_swarms(ids, c.size);
        std::vector<std::size_t> sizes;
        std::vector<CharId> joined;
        for (const auto& s : swarms) {
            sizes.push_back(s.size());
            joined.insert(joined.end(), s.begin(), s.end());
        }
        EXPECT_EQ(sizes, c.sizes) << c.n << " by " << c.size;
        EXPECT_EQ(joined, ids) << c.n << " by " << c.size;
    }
}

TEST(Swarm, SwarmSizeOptionSetsTheRunLength) {
    // The line break is not counted as a character.
    const std::string text = "ABCDE\nFGHIJ";  // 10 characters
    struct Case {
        std::string size;
        std::size_t swarms;
    };
    // The run length is the share of 10 characters, but at least 1, so 0 and 0.1 both give 10
    // runs. 0.3 gives runs of 3, 3, 3 and 1: half of 3 is rounded down to 1, so the rest of 1 is
    // kept and there are 4 runs.
    for (const Case& c : {Case{"0", 10}, Case{"0.1", 10}, Case{"0.3", 4}, Case{"1", 1}}) {
        Built b = must_build("swarm", {"--swarm-size", c.size}, text, host_config(30, 10));
        EXPECT_EQ(dynamic_cast<Swarm&>(*b.effect).pending_swarms().size(), c.swarms) << c.size;
    }
}

TEST(Swarm, MembersWaitOutsideWithTheirChainOfPathsAndScenes) {
    Built b = must_build("swarm", {"--swarm-area-count-range", "2-2", "--swarm-size", "0.5"},
                         "ABCD\nEFGH", host_config(40, 12), 3);
    const auto& fx = dynamic_cast<Swarm&>(*b.effect);
    const Canvas& canvas = b.ctx.terminal.canvas;
    for (const auto& swarm : fx.pending_swarms()) {
        // The first member stands for the whole run, as the members share one spawn point.
        const Coord spawn = b.ch(swarm.front()).motion.coord;
        EXPECT_FALSE(canvas.contains(spawn));
        for (const CharId id : swarm) {
            const Character& ch = b.ch(id);
            EXPECT_EQ(ch.motion.coord, spawn);
            EXPECT_FALSE(ch.visible);
            std::vector<std::string> ids;
            for (const auto& entry : ch.motion.paths) ids.push_back(entry.key.str());
            // An area takes three paths, one towards it and two within it, and one path home
            // closes the chain: 4 ids mean one area, 7 mean two. An empty list would wrap to a
            // huge count and stop at the assertion.
            const std::size_t areas = (ids.size() - 1) / 3;
            ASSERT_TRUE(areas == 1 || areas == 2) << ids.size();  // coinciding centres merge
            // An unnamed path takes its place in the chain as its id, counted from 0 and including
            // the named area paths. That is why 4 follows 1_swarm_area, and why the way home is 3
            // or 6.
            std::vector<std::string> expected{"0_swarm_area", "1", "2"};
            if (areas == 2) expected.insert(expected.end(), {"1_swarm_area", "4", "5"});
            expected.push_back(std::to_string(expected.size()));
            EXPECT_EQ(ids, expected);
            EXPECT_EQ(ch.motion.paths.get(ids.back())->waypoints.at(0).coord, ch.input_coord);
            // Towards an area 0.4 out_sine, within it 0.18 in_out_sine, home 0.45 in_out_quad.
            struct Flight {
                double speed;
                EasingKind easing;
            };
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const Path& path = *ch.motion.paths.get(ids[i]);
                // The last path has to be tested first, because its index, 3 or 6, is also a
                // multiple of 3 and would pass for an area path.
                const Flight want = i + 1 == ids.size() ? Flight{0.45, EasingKind::InOutQuad}
                                    : i % 3 == 0        ? Flight{0.4, EasingKind::OutSine}
                                                        : Flight{0.18, EasingKind::InOutSine};
                EXPECT_EQ(path.speed, want.speed) << ids[i];
                // The easing is optional, so it is checked before it is dereferenced.
                ASSERT_TRUE(path.easing) << ids[i];
                EXPECT_EQ(path.easing->kind, want.easing) << ids[i];
                EXPECT_FALSE(path.looping);
                EXPECT_EQ(path.hold_time, 0u);
            }

            const Scene& flash = *ch.animation.scenes.get("0");
            // Of the 26 frames, 7 to 18 hold the flash colour. That leaves seven on each side,
            // starting and ending in the base colour.
            ASSERT_EQ(flash.frames.size(), 26u);
            EXPECT_EQ(fg_hex(flash.frames.front()), "31a0d4");
            for (std::size_t i = 7; i < 19; ++i) EXPECT_EQ(fg_hex(flash.frames[i]), "f2ea79");
            EXPECT_EQ(fg_hex(flash.frames.back()), "31a0d4");
            const Scene& landing = *ch.animation.scenes.get("1");
            ASSERT_EQ(landing.frames.size(), 11u);
            // The landing starts in the flash colour, not in the base colour.
            EXPECT_EQ(fg_hex(landing.frames.front()), "f2ea79");
            EXPECT_EQ(fg_hex(landing.frames.back()), hex_of(*fx.final_colors().at(id).fg));
        }
    }
}

// Members that repeat a symbol still flash in their own swarm's colours and land in their own
// final colour.
TEST(Swarm, RepeatedSymbolsKeepTheirSwarmsFlashAndTheirOwnLanding) {
    // 16 characters at 0.25 make four runs of 4. With only A and B in the text, every run repeats
    // its symbols, so a look reused by symbol alone would show the wrong colours.
    Built b = must_build("swarm",
                         {"--swarm-size", "0.25", "--base-color", "ff0000", "00ff00", "0000ff",
                          "--final-gradient-stops", "000000", "ffffff"},
                         "ABABABAB\nABABABAB", host_config(30, 10), 5);
    const auto& fx = dynamic_cast<Swarm&>(*b.effect);
    std::vector<std::string> bases;
    for (const auto& swarm : fx.pending_swarms()) {
        // The base colour is read from the first member's flash, then expected of the other
        // members as well.
        const std::optional<std::string> base =
            fg_hex(b.ch(swarm.front()).animation.scenes.get("0")->frames.front());
        ASSERT_TRUE(base);
        bases.push_back(*base);
        for (const CharId id : swarm) {
            const Character& ch = b.ch(id);
            const Scene& flash = *ch.animation.scenes.get("0");
            const Scene& landing = *ch.animation.scenes.get("1");
            EXPECT_EQ(fg_hex(flash.frames.front()), base) << id;
            EXPECT_EQ(fg_hex(landing.frames.back()), hex_of(*fx.final_colors().at(id).fg)) << id;
            for (const Scene* scene : {&flash, &landing})
                for (const Frame& frame : scene->frames) EXPECT_EQ(frame.visual->symbol, ch.symbol);
        }
    }
    // After sorting, the two ends differ exactly when at least two colours occur. If the runs
    // shared one colour, the checks above could not tell them apart.
    std::sort(bases.begin(), bases.end());
    EXPECT_NE(bases.front(), bases.back()) << "the seed should give the swarms two base colours";
}

TEST(Swarm, ReleasesTheEndOfTheTextFirstAndTheNextWhenOneLands) {
    Built b = must_build("swarm", {"--swarm-size", "0.25"}, "ABCD\nEFGH", host_config(30, 10));
    auto& fx = dynamic_cast<Swarm&>(*b.effect);
    ASSERT_EQ(fx.pending_swarms().size(), 4u);
    // This must be a copy: the next tick removes the run from the pending list.
    const std::vector<CharId> last = fx.pending_swarms().back();
    ASSERT_TRUE(b.next());
    EXPECT_EQ(fx.active_swarm(), last);
    EXPECT_EQ(fx.pending_swarms().size(), 3u);
    for (const CharId id : last) {
        EXPECT_TRUE(b.ch(id).visible);
        EXPECT_EQ(b.ch(id).layer, 1);
    }
    // The next swarm leaves the tick after the active set first holds fewer than two members.
    std::size_t guard = 0;
    // Holds the active count as it was before the latest tick, so after the loop it is the count
    // that triggered the release. The guard ends the loop if no run is ever released.
    std::size_t before = b.ctx.active.count;
    while (fx.pending_swarms().size() == 3u && guard++ < 5000) {
        before = b.ctx.active.count;
        ASSERT_TRUE(b.next());
    }
    EXPECT_LT(before, 2u);
    EXPECT_EQ(b.ch(last[0]).motion.coord, b.ch(last[0]).input_coord);
}

TEST(Swarm, FullCoordinationPullsEveryMemberToTheLeadersArea) {
    // A size of 1 puts the 12 characters into a single run, so there is one leader and one area at
    // a time.
    Built b = must_build(
        "swarm",
        {"--swarm-size", "1", "--swarm-coordination", "1", "--swarm-area-count-range", "3-3"},
        "ABCDEF\nGHIJKL", host_config(40, 12), 11);
    auto& fx = dynamic_cast<Swarm&>(*b.effect);
    std::string area = fx.area_path_id().str();
    std::size_t changes = 0;
    while (b.next()) {
        // Members are checked only on the tick where the area changes, since later they may move
        // on to paths within it.
        if (fx.area_path_id().str() == area) continue;
        area = fx.area_path_id().str();
        ++changes;
        for (const CharId id : fx.active_swarm()) {
            const Character& ch = b.ch(id);
            const bool on_it = ch.motion.active_path && *ch.motion.active_path == area;
            // A member already at the area's first waypoint counts as having arrived, even if that
            // path is no longer active.
            const bool there = ch.motion.coord == ch.motion.paths.get(area)->waypoints.at(0).coord;
            EXPECT_TRUE(on_it || there) << area << ", id " << id;
        }
    }
    // Without a change of area the loop would have checked nothing and passed.
    EXPECT_GT(changes, 0u);
    // A finished effect keeps returning no frame.
    EXPECT_FALSE(b.next());
}

TEST(Swarm, DynamicHandlingLandsInTheInputColours) {
    const std::string text = "a\x1b[38;2;0;200;0mc\x1b[0m";
    TerminalConfig config = host_config(10, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("swarm", {}, text, config);
    const auto ids = b.ctx.terminal.input_ids;
    const Scene& plain = *b.ch(ids[0]).animation.scenes.get("1");
    // The character without input colour gets one frame more: the eleventh is white and the
    // twelfth drops the colour. The green one ends in its input colour after 11.
    ASSERT_EQ(plain.frames.size(), 12u);
    EXPECT_EQ(fg_hex(plain.frames[10]), "ffffff");
    EXPECT_EQ(fg_hex(plain.frames[11]), std::nullopt);
    const Scene& green = *b.ch(ids[1]).animation.scenes.get("1");
    ASSERT_EQ(green.frames.size(), 11u);
    EXPECT_EQ(fg_hex(green.frames.back()), "00c800");
    EXPECT_TRUE(run_all(b.ctx, *b.effect).finished);
}

TEST(Swarm, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The size range includes both ends, so 0 is valid for this option. A count range must not run
    // from high to low.
    const Case cases[] = {
        {{"--swarm-size", "1.5"},
         "invalid value '1.5' for '--swarm-size <SWARM_SIZE>': 1.5 is not a valid value. "
         "Argument must be a float 0 <= n <= 1."},
        {{"--swarm-area-count-range", "4-2"},
         "invalid value '4-2' for '--swarm-area-count-range <SWARM_AREA_COUNT_RANGE>': invalid "
         "range: '4-2'"},
    };
    for (const Case& c : cases) {
        auto built = build_with("swarm", c.args, "AB", host_config(10, 3));
        // The build result holds either the error text or the built effect, so the alternative is
        // checked before it is read.
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
