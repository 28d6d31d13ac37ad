/*
 * Checks the rings effect, where characters rest, scatter, spin along concentric rings and finally
 * return home, while those that find no place on a ring vanish until the return. The first
 * scenarios look at what the build lays out: ring sizes, colours, directions and who sits where.
 * The others tick the effect and follow phase(), which goes from 0 (the opening delay) through
 * alternating 1 (dispersal) and 2 (spin) to 3 (return) and 4 (done). Many checks depend on phase()
 * being read before or after next(), because it can change within the call.
 */
#include "effects/rings.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "effects/harness.hpp"
#include "utils/geometry.hpp"

namespace rilk::fxtest {
namespace {

// Fills the block with letters that run on from row to row and wrap after Z: with 20 columns the
// second row starts at index 20, which is U. There is no trailing newline.
std::string block(int cols, int rows) {
    std::string text;
    for (int r = 0; r < rows; ++r) {
        if (r) text += '\n';
        for (int c = 0; c < cols; ++c) text += static_cast<char>('A' + (r * cols + c) % 26);
    }
    return text;
}

TEST(Rings, RingsGrowFromTheCentreUntilTooLittleOfOneIsOnTheCanvas) {
    // The text is far smaller than the canvas, so ring sizes here follow from the canvas alone.
    Built b = must_build("rings", {}, block(20, 6), host_config(80, 24));
    const auto& fx = dynamic_cast<Rings&>(*b.effect);
    const Canvas& canvas = b.ctx.terminal.canvas;
    const std::vector<std::string> colours{"ab48ff", "e7b2b2", "fffebd"};
    ASSERT_GE(fx.rings().size(), 4u);
    for (std::size_t k = 0; k < fx.rings().size(); ++k) {
        const Ring& ring = fx.rings()[k];
        EXPECT_EQ(ring.gap, 2);  // 24 x 0.1 rounds to 2
        // The three colours are handed out in turn, so the fourth ring has the first colour again.
        EXPECT_EQ(hex_of(ring.color), colours[k % 3]);
        EXPECT_GE(ring.speed, 0.25);
        EXPECT_LT(ring.speed, 1.0);
        // Radii start at 1 and grow by the gap, giving 1, 3, 5 and so on, and 7 points are asked
        // for per unit of radius: 7, 21, 35.
        EXPECT_EQ(ring.points, coords_on_circle(canvas.center, 1 + 2 * static_cast<std::int64_t>(k),
                                                7 * (1 + 2 * static_cast<std::int64_t>(k)), true));
        const auto inside = std::count_if(ring.points.begin(), ring.points.end(),
                                          [&](const Coord& p) { return canvas.contains(p); });
        // States "at least a quarter of the points are on the canvas" in whole numbers, which
        // avoids division and rounding. With 21 points, 6 inside pass (24) and 5 do not (20).
        EXPECT_GE(4 * inside, static_cast<std::ptrdiff_t>(ring.points.size()));
    }
    // The next radius is the first that fails.
    const std::int64_t next = 1 + 2 * static_cast<std::int64_t>(fx.rings().size());
    const auto beyond = coords_on_circle(canvas.center, next, 7 * next, true);
    const auto inside = std::count_if(beyond.begin(), beyond.end(),
                                      [&](const Coord& p) { return canvas.contains(p); });
    EXPECT_LT(4 * inside, static_cast<std::ptrdiff_t>(beyond.size()));

    // On a canvas of one cell no ring qualifies, so every character ends up in the external list
    // and the build still succeeds.
    Built tiny = must_build("rings", {}, "X", host_config(1, 1));
    const auto& none = dynamic_cast<Rings&>(*tiny.effect);
    EXPECT_TRUE(none.rings().empty());
    EXPECT_EQ(none.external_ids(), tiny.ctx.terminal.input_ids);
}

TEST(Rings, CharactersFillTheRingsInnermostFirstAndTurnOppositeWays) {
    Built b = must_build("rings", {}, block(20, 6), host_config(80, 24));
    const auto& fx = dynamic_cast<Rings&>(*b.effect);
    std::size_t placed = 0;
    for (std::size_t k = 0; k < fx.rings().size(); ++k) {
        const Ring& ring = fx.rings()[k];
        // Even rings run along the points as listed, odd ones along the reversed list, which makes
        // neighbouring rings turn in opposite directions.
        const std::vector<Coord>& travel = k % 2 == 0 ? ring.points : ring.reversed_points;
        const std::size_t n = travel.size();
        // A ring has to be full when the 120 characters (20 x 6) reach that far. The last ring in
        // use may be partly filled, and any after it are empty.
        if (placed + n <= 120) {
            EXPECT_EQ(ring.char_ids.size(), n) << "ring " << k;
        }
        for (std::size_t p = 0; p < ring.char_ids.size(); ++p) {
            const Character& ch = b.ch(ring.char_ids[p]);
            ASSERT_EQ(ch.motion.paths.size(), 2u);  // "home" and the leg to its own point
            // The path called "0" takes the character in slot p to point p of the travel list, so
            // slots and points share one index.
            EXPECT_EQ(ch.motion.paths.get("0")->waypoints.at(0).coord, travel[p]);
            EXPECT_EQ(ch.animation.scenes.get("gradient")->frames.size(), 9u);
            EXPECT_EQ(ch.animation.scenes.get("disperse")->frames.size(), 9u);
        }
        placed += ring.char_ids.size();
    }
    // Every character is either on a ring or external; none is lost or counted twice.
    EXPECT_EQ(placed + fx.external_ids().size(), 120u);
    EXPECT_TRUE(
        std::is_sorted(fx.external_ids().begin(), fx.external_ids().end(), [&](CharId a, CharId c) {
            const Coord x = b.ch(a).input_coord, y = b.ch(c).input_coord;
            // Rows grow upwards, so a higher row sorts first; together with rising columns this is
            // reading order.
            return x.row != y.row ? x.row > y.row : x.column < y.column;
        }));
    // The build only prepares; no character is active before the first tick.
    EXPECT_EQ(b.ctx.active.count, 0u);
}

// In a spin each ring character reaches ring point after ring point along its travel list,
// round the end of the list and on; a dispersal and the next spin take it up where it left.
TEST(Rings, SpinningCharactersStepAlongTheirRingPointByPoint) {
    Built b = must_build(
        "rings",
        {"--disperse-duration", "4", "--spin-duration", "60", "--spin-disperse-cycles", "2"},
        block(8, 2), host_config(30, 10));
    const auto& fx = dynamic_cast<Rings&>(*b.effect);
    // Tracks one ring character. `travel` points into the effect's own rings, so the effect must
    // stay alive while walkers are in use, and `legs` counts the points it has moved on by.
    struct Walker {
        CharId id;
        const std::vector<Coord>* travel;
        std::size_t at;  // position of the point its path "0" leads to
        std::size_t legs = 0;
    };
    std::vector<Walker> walkers;
    for (std::size_t k = 0; k < fx.rings().size(); ++k) {
        const Ring& ring = fx.rings()[k];
        for (std::size_t p = 0; p < ring.char_ids.size(); ++p)
            walkers.push_back(
                {ring.char_ids[p], k % 2 == 0 ? &ring.points : &ring.reversed_points, p});
    }
    ASSERT_FALSE(walkers.empty());
    // Path "0" keeps its name while its waypoint is changed to the next ring point, so reading its
    // end tells where the character is heading.
    auto leg_end = [&](CharId id) { return b.ch(id).motion.paths.get("0")->waypoints.at(0).coord; };
    while (fx.phase() != 3) {
        // A phase starts after the frame of the tick before it: the phase now is the one the
        // tick plays.
        const std::uint8_t playing = fx.phase();
        // Also keeps the loop from running forever: if the effect ended before phase 3, next()
        // would return nothing and the assertion would stop the test.
        ASSERT_TRUE(b.next());
        for (Walker& w : walkers) {
            const std::vector<Coord>& travel = *w.travel;
            // Most ticks only bring the character closer to its point; the target changes when
            // that point has been reached.
            if (leg_end(w.id) == travel[w.at]) continue;
            // The modulo closes the ring: on a list of 7 points, 6 is followed by 0. A skipped or
            // repeated point fails the comparison below.
            w.at = (w.at + 1) % travel.size();
            ++w.legs;
            ASSERT_EQ(leg_end(w.id), travel[w.at]) << w.id;
            EXPECT_EQ(playing, 2);
        }
    }
    // The innermost ring is short enough for its characters to go round it more than once.
    const Walker& first = walkers.front();
    // More legs than points means that the step from the end of the list back to its start was
    // really taken.
    EXPECT_GT(first.legs, first.travel->size());
}

TEST(Rings, PhasesFollowTheirDurationsAndExternalsVanishUntilTheReturn) {
    // The text fills the whole canvas, so there are more characters than ring places and the
    // external list cannot be empty.
    Built b = must_build("rings", {}, block(20, 4), host_config(20, 4));
    const auto& fx = dynamic_cast<Rings&>(*b.effect);
    ASSERT_FALSE(fx.external_ids().empty());
    // The phase after each tick. The return starts after the frame of the tick before the one
    // that plays it first; the delay ends within its last tick, and the other phases in the
    // tick that plays them first.
    const std::map<int, int> changes{{101, 1}, {303, 2},  {504, 1}, {705, 2},
                                     {906, 1}, {1107, 2}, {1307, 3}};
    // This call is tick 1, which is why the loop starts at 2. Its text is kept as the picture that
    // must not change during the delay.
    const std::string rest = plain_text(*b.next());
    int phase = 0;
    for (int tick = 2; tick <= 1308; ++tick) {
        const auto frame = b.next();
        ASSERT_TRUE(frame);
        if (tick <= 101) {
            // Phase 1 already shows at tick 101, yet the frame of that tick must still match the
            // resting text.
            EXPECT_EQ(plain_text(*frame), rest) << tick;
        }
        // The expected phase holds until the next entry, so ticks 102 to 302 all expect 1.
        if (const auto it = changes.find(tick); it != changes.end()) phase = it->second;
        ASSERT_EQ(fx.phase(), phase) << "tick " << tick;
        // The last tick with phase 2. The external characters must be hidden here, and visible
        // again once the return has begun.
        if (tick == 1306) {
            for (const CharId id : fx.external_ids()) EXPECT_FALSE(b.ch(id).visible) << id;
        }
    }
    for (const CharId id : fx.external_ids()) EXPECT_TRUE(b.ch(id).visible);
    Frames tail = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(tail.finished);
    // Phase 4 is reached only once the return has played out, and by then ring and external
    // characters alike are home.
    EXPECT_EQ(fx.phase(), 4);
    for (const CharId id : b.ctx.terminal.input_ids)
        EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
    EXPECT_FALSE(b.next());
}

TEST(Rings, DisperseWaypointsAreFiveLoopingPicksAroundTheCentre) {
    Built b = must_build("rings", {}, "AB", host_config(20, 6));
    const CharId id = b.ctx.terminal.input_ids[0];
    // Both rounds use the same character, so the second call meets the "disperse" path left by the
    // first.
    for (const std::int64_t d : {1, 3}) {
        const Coord centre{5, 5};
        Result<SharedId> path = make_disperse_waypoints(d, b.ctx, id, centre);
        ASSERT_TRUE(path.ok());
        const auto& paths = b.ch(id).motion.paths;
        // The new path must be the last entry, and the count below must be 1: a second call
        // replaces the old path instead of adding another under the same name.
        EXPECT_EQ(paths.at(paths.size() - 1).key.view(), "disperse");
        std::size_t count = 0;
        for (const auto& entry : paths) count += entry.key.view() == "disperse";
        EXPECT_EQ(count, 1u);
        const Path& made = *paths.get("disperse");
        EXPECT_TRUE(made.looping);
        EXPECT_DOUBLE_EQ(made.speed, 0.14);
        ASSERT_EQ(made.waypoints.size(), 5u);
        for (const Waypoint& w : made.waypoints) {
            // Each pick lies in a square around the given centre, not around the character: with d
            // = 1 and centre 5,5 both columns and rows stay within 4 to 6.
            EXPECT_LE(std::abs(w.coord.column - centre.column), d);
            EXPECT_LE(std::abs(w.coord.row - centre.row), d);
        }
    }
}

// On the first dispersal a ring character approaches its first random point at 0.3 easing
// out_cubic; when a spin starts it slides back at 0.1 without easing to the point of the path it
// resumes: its own ring point the first time, later wherever it left the ring (a spin too short
// to get back leaves it resuming its way back).
TEST(Rings, RingCharactersApproachTheirFirstPointAndSlideBackToTheRing) {
    Built b = must_build(
        "rings",
        {"--disperse-duration", "6", "--spin-duration", "6", "--spin-disperse-cycles", "3"},
        block(6, 2), host_config(30, 10));
    const auto& fx = dynamic_cast<Rings&>(*b.effect);
    std::vector<CharId> on_rings;
    for (const Ring& ring : fx.rings())
        on_rings.insert(on_rings.end(), ring.char_ids.begin(), ring.char_ids.end());
    ASSERT_FALSE(on_rings.empty());
    // New paths are added at the end, so the last entry is the one made most recently. The
    // reference is good only until the character's paths change again.
    auto newest = [&](CharId id) -> const Path& {
        return (b.ch(id).motion.paths.end() - 1)->value;
    };

    while (!b.ch(on_rings[0]).motion.active_path) ASSERT_TRUE(b.next());
    for (const CharId id : on_rings) {
        const Path& approach = newest(id);
        EXPECT_EQ(approach.speed, 0.3) << id;
        ASSERT_TRUE(approach.easing);
        EXPECT_EQ(approach.easing->kind, EasingKind::OutCubic);
        ASSERT_EQ(approach.waypoints.size(), 1u);
        // The approach ends where the looping "disperse" path begins, so the character can go from
        // one into the other without a jump.
        EXPECT_EQ(approach.waypoints[0].coord,
                  b.ch(id).motion.paths.get("disperse")->waypoints.front().coord);
    }

    for (int spin = 0; spin < 3; ++spin) {
        while (fx.phase() != 2) ASSERT_TRUE(b.next());
        for (const Ring& ring : fx.rings()) {
            for (std::size_t i = 0; i < ring.char_ids.size(); ++i) {
                const CharId id = ring.char_ids[i];
                const Path& back = newest(id);
                EXPECT_EQ(back.speed, 0.1) << id;
                EXPECT_FALSE(back.easing) << id;
                EXPECT_FALSE(back.looping);
                ASSERT_EQ(back.waypoints.size(), 1u);
                // resume_paths runs parallel to char_ids: entry i names the path that character i
                // takes up again once it has slid back.
                const std::string resume = ring.resume_paths[i].str();
                if (spin == 0) {
                    EXPECT_EQ(resume, "0");
                }
                // The target is looked up through the resumed path, because after the first spin
                // it need no longer be the character's original ring point.
                EXPECT_EQ(back.waypoints[0].coord,
                          b.ch(id).motion.paths.get(resume)->waypoints[0].coord)
                    << "spin " << spin << " resuming " << resume;
            }
        }
        while (fx.phase() == 2) ASSERT_TRUE(b.next());
    }
}

TEST(Rings, DynamicHandlingShowsTheHomeLookInsteadOfRingColours) {
    TerminalConfig config = host_config(40, 12);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // "AB" is green and "cd" has no colour, so both kinds of home look occur in the text.
    Built b = must_build("rings", {}, "\x1b[38;2;0;200;0mAB\x1b[0mcd", config);
    const auto& fx = dynamic_cast<Rings&>(*b.effect);
    // Guards the access to rings()[0] below, which would be undefined on an empty list.
    ASSERT_FALSE(fx.rings().empty());
    for (const CharId id : fx.rings()[0].char_ids) {
        for (const char* scene : {"gradient", "disperse"}) {
            const Scene& s = *b.ch(id).animation.scenes.get(scene);
            // There is no ring colour to fade to or from, so each scene is one frame with the
            // character's home foreground, or none if the input gave none.
            ASSERT_EQ(s.frames.size(), 1u);
            const std::optional<Color>& fg = fx.home_colors().at(id).fg;
            EXPECT_EQ(fg_hex(s.frames[0]), fg ? std::optional(hex_of(*fg)) : std::nullopt);
        }
    }
}

TEST(Rings, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Covers a range that runs downwards and the two "greater than zero" rules, one for whole
    // numbers and one for fractions.
    const Case cases[] = {
        {{"--spin-speed", "1-0.5"},
         "invalid value '1-0.5' for '--spin-speed <SPIN_SPEED>': invalid range: '1-0.5'"},
        {{"--spin-duration", "0"},
         "invalid value '0' for '--spin-duration <SPIN_DURATION>': 0 is not a valid value. "
         "Argument must be an int > 0."},
        {{"--ring-gap", "0"},
         "invalid value '0' for '--ring-gap <RING_GAP>': 0 is not a valid value. Argument "
         "must be a float > 0."},
    };
    for (const Case& c : cases) {
        auto built = build_with("rings", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
