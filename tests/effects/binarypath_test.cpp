/*
 * Follows the binarypath effect from build to last frame. For an input character the effect makes
 * a group of digit characters spelling its code point in binary; they travel along a staircase
 * from outside the canvas to the character's place, where the group collapses into the character.
 * When all travel is over, a diagonal wave brightens the text. The tests build with fixed options,
 * step the effect one frame at a time and look at the groups, paths and scenes between the steps.
 * Several rely on a seed or on high speeds to make the timing predictable.
 */
#include "effects/binarypath.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "effects/harness.hpp"
#include "utils/numeric.hpp"

namespace rilk::fxtest {
namespace {

BinaryPath& effect_of(Built& b) {
    return dynamic_cast<BinaryPath&>(*b.effect);
}

// Turns a wrong scene id into an exception that names it, so callers can use the result without a
// null check.
const Scene& scene(Built& b, CharId id, std::string_view scene_id) {
    const Scene* s = b.ch(id).animation.scenes.get(SharedId(scene_id));
    if (s == nullptr) throw std::runtime_error("no scene " + std::string(scene_id));
    return *s;
}

// Eight digits are a minimum, not a fixed width. "A" is 65, seven bits long, and gets a leading
// zero; U+0100 needs nine digits and keeps them all.
TEST(BinaryPath, DigitsOfTheCodePoint) {
    struct Case {
        std::string symbol;
        std::string digits;
    };
    const Case cases[] = {
        {"A", "01000001"},
        {"\xc3\xbf", "11111111"},                       // U+00FF
        {"\xc4\x80", "100000000"},                      // U+0100
        {"█", "10010110001000"},                        // U+2588
        {"\xf4\x8f\xbf\xbf", "100001111111111111111"},  // U+10FFFF
    };
    for (const Case& c : cases) EXPECT_EQ(binary_digits(c.symbol), c.digits) << c.symbol;

    Built b = must_build("binarypath", {}, "A", host_config(10, 3));
    const auto& groups = effect_of(b).groups();
    ASSERT_EQ(groups.size(), 1u);
    std::string symbols;
    for (const CharId digit : groups[0].digits) {
        symbols += b.ch(digit).symbol;
        // After the build the digits exist but are hidden; they are shown one by one once the
        // group travels.
        EXPECT_FALSE(b.ch(digit).visible);
        EXPECT_EQ(b.ch(digit).layer, 1);
    }
    EXPECT_EQ(symbols, "01000001");
}

// A share that comes to less than one group still gives one, for with none active no group could
// ever travel: 12 characters x 0.08 is 0.96 and yields 1, and so does a share of 0.
TEST(BinaryPath, MaxActiveGroupsIsAShareOfTheGroupsButAtLeastOne) {
    struct Case {
        std::size_t characters;
        std::string share;
        std::int64_t max;
    };
    const Case cases[] = {{12, "0.08", 1}, {100, "0.08", 8}, {100, "0", 1}, {100, "1", 100}};
    for (const Case& c : cases) {
        Built b = must_build("binarypath", {"--active-binary-groups", c.share},
                             std::string(c.characters, 'x'), host_config(120, 3));
        EXPECT_EQ(effect_of(b).max_active_groups(), c.max) << c.characters << " " << c.share;
    }
}

TEST(BinaryPath, StaircasesStartOutsideAndClimbToTheTarget) {
    const std::string text = "ABCDEFGHIJ\nKLMNOPQRST\nUVWXYZ0123";
    for (const std::uint64_t seed : {1u, 2u, 3u, 4u}) {
        Built b = must_build("binarypath", {}, text, host_config(60, 30), seed);
        const Canvas& canvas = b.ctx.terminal.canvas;
        // With the right edge at column 60 this allows vertical runs of up to 12 cells; on
        // narrower canvases the limit stays at 10.
        const std::int64_t longest_rows = std::max<std::int64_t>(10, canvas.right / 5);
        for (const BinaryGroup& group : effect_of(b).groups()) {
            // The digits share one staircase, so the path of the first digit stands for its group.
            const Path* path = b.ch(group.digits[0]).motion.paths.get(SharedId("0"));
            ASSERT_NE(path, nullptr);
            std::vector<Coord> points;
            for (const auto& w : path->waypoints) points.push_back(w.coord);
            // The shortest possible path is the start followed by the three closing waypoints,
            // which all lie on the target.
            ASSERT_GE(points.size(), 4u);
            const Coord start = points.front();
            // A start lies exactly one cell beyond at least one of the four edges, so a digit is
            // off the canvas before it moves.
            const bool outside = start.row == canvas.top + 1 || start.row == canvas.bottom - 1 ||
                                 start.column == canvas.left - 1 ||
                                 start.column == canvas.right + 1;
            EXPECT_TRUE(outside) << start.column << "," << start.row;
            const std::size_t n = points.size();
            for (std::size_t i = n - 3; i < n; ++i) EXPECT_EQ(points[i], group.target);
            // Runs alternate axes; a run that is not the final straight one is bounded.
            for (std::size_t i = 1; i + 2 < n; ++i) {
                // The loop ends with the first of the three target waypoints, as the steps after
                // it have no length. A run changes only the column or only the row; the one that
                // reaches the target may be longer than the limits because it goes straight there.
                const std::int64_t dc = std::abs(points[i].column - points[i - 1].column);
                const std::int64_t dr = std::abs(points[i].row - points[i - 1].row);
                EXPECT_TRUE(dc == 0 || dr == 0);
                if (points[i] != group.target) {
                    EXPECT_LE(dc, 4);
                    EXPECT_LE(dr, longest_rows);
                }
            }
            // Every digit of the group follows the same staircase from its start.
            for (const CharId digit : group.digits) EXPECT_EQ(b.ch(digit).motion.coord, start);
        }
    }
}

// Each group taken for travel is drawn by its position among the groups left, in build order,
// as if every group taken before had been erased from that list.
TEST(BinaryPath, GroupsAreTakenByTheirPositionAmongThoseLeft) {
    std::string text;
    for (int i = 0; i < 40; ++i) text += static_cast<char>('A' + i % 26);
    // A share of 0.1 lets four of the 40 groups travel at once, so new picks happen while others
    // are still under way.
    Built b = must_build("binarypath", {"--active-binary-groups", "0.1", "--movement-speed", "20"},
                         text, host_config(50, 4), 5);
    const BinaryPath& fx = effect_of(b);
    // Starts in build order, the order the drawn positions refer to.
    std::vector<CharId> left;
    for (const BinaryGroup& group : fx.groups()) left.push_back(group.character);
    // The generator as the build left it; the ticks draw nothing but the picks.
    Rng rng = Rng::from_seed(5);
    while (rng.state() != b.ctx.rng.state() || rng.index() != b.ctx.rng.index()) rng.next_u64();
    std::vector<CharId> expected;
    // Works out the picks the plain way: draw a position below the number left, take that
    // character and close the gap. The first draw is below 40, the next below 39, and later
    // characters move up one place after each erase.
    while (!left.empty()) {
        const auto i = static_cast<std::ptrdiff_t>(rng.randbelow(left.size()));
        expected.push_back(left[static_cast<std::size_t>(i)]);
        left.erase(left.begin() + i);
    }
    std::vector<CharId> taken;
    std::set<CharId> seen;
    for (std::size_t tick = 0; tick < 5000 && !fx.travel_complete(); ++tick) {
        ASSERT_TRUE(b.next());
        // A group counts when it is first seen among the active ones; insert reports true just
        // that once. This depends on a group still being active when the tick that took it ends.
        for (const BinaryGroup& group : fx.active_groups())
            if (seen.insert(group.character).second) taken.push_back(group.character);
    }
    EXPECT_EQ(taken, expected);
}

TEST(BinaryPath, DigitsReleaseOnePerTickAndTheGroupCollapsesAfterArrival) {
    Built b = must_build("binarypath", {"--movement-speed", "50"}, "A", host_config(6, 3));
    // Copied, so that target and digits stay readable whatever the effect does with its own groups
    // during the run.
    const BinaryGroup group = effect_of(b).groups()[0];
    const CharId character = group.character;
    std::vector<std::size_t> shown;
    std::size_t collapse_tick = 0, all_home_tick = 0;
    // Stops at the collapse, so the last entry of shown belongs to that very tick; 40 ticks is the
    // limit if it never comes.
    for (std::size_t tick = 1; tick <= 40 && collapse_tick == 0; ++tick) {
        ASSERT_TRUE(b.next());
        std::size_t visible = 0, home = 0;
        for (const CharId d : group.digits) {
            visible += b.ch(d).visible;
            home += b.ch(d).motion.coord == group.target;
        }
        shown.push_back(visible);
        if (home == group.digits.size() && all_home_tick == 0) all_home_tick = tick;
        if (b.ch(character).visible) collapse_tick = tick;
    }
    ASSERT_GE(shown.size(), 8u);
    // The eight digits of "A" appear at one per tick, giving 1, 2, 3 up to 8 in the first eight
    // ticks.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(shown[i], i + 1);
    ASSERT_GT(all_home_tick, 0u);
    // Arrival and collapse must fall in different ticks: the group is seen complete at its target
    // before the character replaces it.
    EXPECT_GT(collapse_tick, all_home_tick);
    EXPECT_EQ(shown.back(), 0u);  // digits hidden on collapse
}

// The collapse fades from white down to the final colour at half lightness, and the brightening
// starts from that same dim colour, so the two scenes join without a jump.
TEST(BinaryPath, FadeScenesByColourHandling) {
    Built b =
        must_build("binarypath", {"--final-gradient-stops", "3366cc"}, "A", host_config(4, 1));
    const CharId id = b.ctx.terminal.input_ids[0];
    const Scene& collapse = scene(b, id, "collapse_scn");
    ASSERT_EQ(collapse.frames.size(), 8u);
    EXPECT_EQ(collapse.frames[0].duration, 3);
    EXPECT_EQ(fg_hex(collapse.frames[0]), "ffffff");
    const std::string dim = hex_of(scale_lightness(Color::parse("3366cc").value(), 0.5));
    EXPECT_EQ(fg_hex(collapse.frames.back()), dim);
    const Scene& brighten = scene(b, id, "brighten_scn");
    ASSERT_EQ(brighten.frames.size(), 11u);
    EXPECT_EQ(brighten.frames[0].duration, 2);
    EXPECT_EQ(fg_hex(brighten.frames[0]), dim);
    EXPECT_EQ(fg_hex(brighten.frames.back()), "3366cc");
    EXPECT_EQ(bg_hex(brighten.frames.back()), std::nullopt);

    TerminalConfig config = host_config(4, 1);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built d = must_build("binarypath", {}, "a\x1b[41mb\x1b[0m", config);
    const CharId plain = d.ctx.terminal.input_ids[0];
    // A character without colours has nothing to fade, so each scene is a single frame that keeps
    // the usual duration of its scene, 3 or 2 ticks.
    ASSERT_EQ(scene(d, plain, "collapse_scn").frames.size(), 1u);
    EXPECT_EQ(scene(d, plain, "collapse_scn").frames[0].duration, 3);
    EXPECT_EQ(fg_hex(scene(d, plain, "collapse_scn").frames[0]), std::nullopt);
    ASSERT_EQ(scene(d, plain, "brighten_scn").frames.size(), 1u);
    EXPECT_EQ(scene(d, plain, "brighten_scn").frames[0].duration, 2);
    const Scene& red = scene(d, d.ctx.terminal.input_ids[1], "brighten_scn");
    // The second character has only a background colour; it must end with that background and
    // without a foreground being made up for it.
    EXPECT_EQ(fg_hex(red.frames.back()), std::nullopt);
    EXPECT_TRUE(red.frames.back().visual->bg_code.has_value());
}

// The collapse fades along in_quad: of its 24 ticks, tick t shows the frame that holds tick
// round(23 x (t / 24)^2), each of the eight frames holding three ticks.
TEST(BinaryPath, CollapseFadesAlongAnInQuadEasing) {
    Built b = must_build("binarypath", {"--movement-speed", "50"}, "A", host_config(6, 3));
    const CharId id = b.ctx.terminal.input_ids[0];
    while (!b.ch(id).visible) ASSERT_TRUE(b.next());
    const Scene& collapse = scene(b, id, "collapse_scn");
    ASSERT_EQ(collapse.frames.size(), 8u);
    for (int t = 0; t < 24; ++t) {
        // The tick that made the character visible already shows t = 0, so a new frame is fetched
        // only from t = 1 on.
        if (t > 0) {
            ASSERT_TRUE(b.next());
        }
        const double x = t / 24.0;
        // For t = 12 this is 23 x 0.25 = 5.75, rounded to tick 6, which lies in frame 6 / 3 = 2.
        // Halfway through the time, the fade is thus still in its third frame.
        const auto tick = static_cast<std::size_t>(round_half_even(23.0 * x * x));
        EXPECT_EQ(b.ch(id).animation.current_visual, collapse.frames[tick / 3].visual) << t;
    }
}

// Once the travel is over, the wave starts two diagonals (equal column + row) per tick, from the
// top right corner to the bottom left, on consecutive ticks.
TEST(BinaryPath, BrightenWaveTakesTwoDiagonalsATickFromTheTopRight) {
    Built b = must_build("binarypath", {"--movement-speed", "50", "--active-binary-groups", "1"},
                         "ABCDE\nFGHIJ\nKLMNO", host_config(7, 5));
    // Sorted from the largest sum down. Rows count upwards, so the largest sum, 5 + 3 = 8 if both
    // start at 1, is the top right corner.
    std::map<std::int64_t, std::vector<CharId>, std::greater<>> diagonals;
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Coord home = b.ch(id).input_coord;
        diagonals[home.column + home.row].push_back(id);
    }
    std::vector<std::vector<CharId>> expected;
    std::size_t k = 0;
    for (const auto& [sum, ids] : diagonals) {
        // Every even k opens a new pair, so seven diagonals give three pairs and a last one by
        // itself.
        if (k++ % 2 == 0) expected.emplace_back();
        expected.back().insert(expected.back().end(), ids.begin(), ids.end());
    }
    // Sorting removes the order within a tick, which is not under test; only which characters
    // start together matters.
    for (auto& pair : expected) std::sort(pair.begin(), pair.end());
    ASSERT_EQ(expected.size(), 4u);  // seven diagonals

    // Carried from tick to tick so that a character is reported only when it first enters the
    // scene.
    std::vector<bool> started(b.ctx.terminal.characters().size(), false);
    std::vector<std::vector<CharId>> seen;
    std::vector<std::size_t> ticks;
    for (std::size_t tick = 1; b.next(); ++tick) {
        const std::vector<CharId> now = newly_in_scene(b, started, "brighten_scn");
        if (now.empty()) continue;
        seen.push_back(now);
        ticks.push_back(tick);
    }
    EXPECT_EQ(seen, expected);
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_EQ(ticks[i], ticks[i - 1] + 1);
}

TEST(BinaryPath, OneClosingFrameAfterTheLastSceneThenNone) {
    Built b = must_build("binarypath", {}, "AB\nCD", host_config(8, 4));
    BinaryPath& fx = effect_of(b);
    std::size_t frames = 0;
    // Both conditions are needed: after the wave has started its last characters, their scenes
    // still have ticks to play.
    while (!(fx.brighten_complete() && b.ctx.active.count == 0)) {
        ASSERT_TRUE(b.next());
        ASSERT_LT(++frames, 10000u);
    }
    // Saved to show that the closing frame is a full tick that moves the clock on, not just a
    // repeat of the picture.
    const double clock = b.ctx.clock.elapsed;
    const auto closing = b.next();
    ASSERT_TRUE(closing);
    EXPECT_GT(b.ctx.clock.elapsed, clock);
    EXPECT_FALSE(b.next().has_value());
    // Asked a second time because the end must be lasting: further calls may not start the effect
    // again.
    EXPECT_FALSE(b.next().has_value());
    for (const CharId id : b.ctx.terminal.input_ids) EXPECT_TRUE(b.ch(id).visible);
}

TEST(BinaryPath, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--active-binary-groups", "1.5"},
         "invalid value '1.5' for '--active-binary-groups <ACTIVE_BINARY_GROUPS>': 1.5 is not a "
         "valid value. Argument must be a float 0 <= n <= 1."},
        {{"--movement-speed", "0"},
         "invalid value '0' for '--movement-speed <MOVEMENT_SPEED>': 0 is not a valid value. "
         "Argument must be a float > 0."},
    };
    for (const Case& c : cases) {
        // The options are refused while being parsed, so neither an input text nor a canvas is
        // needed here.
        auto parsed = parse_effect("binarypath", c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message;
        EXPECT_EQ(std::get<std::string>(parsed), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
