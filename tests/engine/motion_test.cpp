#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "engine/animation_test_support.hpp"
#include "utils/geometry.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

using namespace testing_support;

// Whether two characters walking twin paths stand alike after a step: at the same place, and
// both still on their way or both arrived.
::testing::AssertionResult same_place(const Motion& a, const Motion& b) {
    if (!(a.coord == b.coord))
        return ::testing::AssertionFailure()
               << "at (" << a.coord.column << ", " << a.coord.row << ") and (" << b.coord.column
               << ", " << b.coord.row << ")";
    if (a.active_path.has_value() != b.active_path.has_value())
        return ::testing::AssertionFailure() << "only one has arrived";
    return ::testing::AssertionSuccess();
}

// ---- stepping along a path ----

struct StepCase {
    const char* name;
    Coord start;
    std::vector<Coord> waypoints;
    double speed;
    std::vector<Coord> coords;  // after each step; the path completes on the last one
};

class PathSteps : public ::testing::TestWithParam<StepCase> {};

TEST_P(PathSteps, MovesAndCompletesOnTheLastStep) {
    const StepCase& c = GetParam();
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = c.start;
    Recorder rec;
    const SharedId path = add_path(ctx, 0, c.speed, c.waypoints, "p");
    record(ctx, 0, EventKind::PathComplete, EventTarget::path(path), 1);
    ctx.activate_path(rec, 0, "p");
    // A path of no length has no steps and ends in its first step.
    EXPECT_EQ(ctx.terminal.character(0).motion.paths.get(path)->total_steps,
              c.start == c.waypoints.back() ? 0 : static_cast<std::int64_t>(c.coords.size()));
    for (std::size_t i = 0; i < c.coords.size(); ++i) {
        EXPECT_EQ(rec.count(1), 0u) << "completed early, before step " << i + 1;
        ctx.path_step(rec, 0);
        const Coord now = ctx.terminal.character(0).motion.coord;
        EXPECT_EQ(now, c.coords[i]) << "step " << i + 1 << ": " << debug_string(now);
    }
    EXPECT_EQ(rec.count(1), 1u);
    const Motion& m = ctx.terminal.character(0).motion;
    EXPECT_FALSE(m.active_path);
    ASSERT_TRUE(m.last_completed_path);
    EXPECT_EQ(m.last_completed_path->view(), "p");
}

std::vector<Coord> columns(std::initializer_list<std::int64_t> cols, std::int64_t row) {
    std::vector<Coord> out;
    for (auto c : cols) out.push_back({c, row});
    return out;
}
std::vector<Coord> rows(std::int64_t col, std::initializer_list<std::int64_t> rs) {
    std::vector<Coord> out;
    for (auto r : rs) out.push_back({col, r});
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Examples, PathSteps,
    ::testing::Values(
        StepCase{"one_column_per_tick",
                 {1, 1},
                 {{11, 1}},
                 1.0,
                 columns({2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1)},
        // Rows count twice: 10 steps for 5 rows; halves round to even, and the seventh step
        // computes 4.499999999999999.
        StepCase{
            "rows_count_twice", {1, 1}, {{1, 6}}, 1.0, rows(1, {2, 2, 2, 3, 4, 4, 4, 5, 6, 6})},
        StepCase{"speed_three", {1, 1}, {{11, 1}}, 3.0, columns({4, 8, 11}, 1)},
        StepCase{"zero_length", {5, 5}, {{5, 5}}, 1.0, {{5, 5}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PathHold, HoldsThenCompletes) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {1, 1};
    Recorder rec;
    const SharedId path = add_path(ctx, 0, 1.0, {{4, 1}}, "p", /*hold=*/2);
    record(ctx, 0, EventKind::PathHolding, EventTarget::path(path), 1);
    record(ctx, 0, EventKind::PathComplete, EventTarget::path(path), 2);
    ctx.activate_path(rec, 0, "p");
    std::string events;
    for (int tick = 1; tick <= 6; ++tick) {
        const std::size_t before = rec.calls.size();
        ctx.path_step(rec, 0);
        events +=
            rec.calls.size() == before ? '.' : static_cast<char>('0' + rec.calls.back().callback);
        EXPECT_EQ(ctx.terminal.character(0).motion.coord, (Coord{std::min(1 + tick, 4), 1}));
    }
    EXPECT_EQ(events, "..1.2.");
}

TEST(PathLoop, RestartsFromTheLastWaypoint) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {5, 1};
    Recorder rec;
    const SharedId path = add_path(ctx, 0, 1.0, {{5, 1}, {10, 1}}, "p", 0, /*looping=*/true);
    record(ctx, 0, EventKind::PathActivated, EventTarget::path(path), 1);
    record(ctx, 0, EventKind::PathComplete, EventTarget::path(path), 2);
    ctx.activate_path(rec, 0, "p");
    std::vector<std::int64_t> cols;
    for (int i = 0; i < 15; ++i) {
        ctx.path_step(rec, 0);
        cols.push_back(ctx.terminal.character(0).motion.coord.column);
    }
    // 5 steps to B; then B back to A and on to B (10 steps), and again.
    EXPECT_EQ(cols, (std::vector<std::int64_t>{6, 7, 8, 9, 10, 9, 8, 7, 6, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(rec.count(1), 3u);
    EXPECT_EQ(rec.count(2), 0u);
    EXPECT_TRUE(ctx.terminal.character(0).motion.active_path);
}

TEST(PathLoop, OneWaypointCompletes) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {1, 1};
    Recorder rec;
    const SharedId path = add_path(ctx, 0, 1.0, {{3, 1}}, "p", 0, /*looping=*/true);
    record(ctx, 0, EventKind::PathComplete, EventTarget::path(path), 2);
    ctx.activate_path(rec, 0, "p");
    ctx.path_step(rec, 0);
    ctx.path_step(rec, 0);
    EXPECT_EQ(rec.count(2), 1u);
    EXPECT_FALSE(ctx.terminal.character(0).motion.active_path);
}

TEST(PathSegments, PassingShortSegmentsFiresEachInOrder) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {1, 1};
    Recorder rec;
    const SharedId path = add_path(ctx, 0, 5.0, {{2, 1}, {3, 1}, {4, 1}, {20, 1}}, "p");
    for (const Waypoint& w : ctx.terminal.character(0).motion.paths.get(path)->waypoints) {
        record(ctx, 0, EventKind::SegmentEntered, EventTarget::waypoint(w), 1,
               std::string(w.waypoint_id.view()));
        record(ctx, 0, EventKind::SegmentExited, EventTarget::waypoint(w), 2,
               std::string(w.waypoint_id.view()));
    }
    ctx.activate_path(rec, 0, "p");
    ctx.path_step(rec, 0);
    std::string order;
    for (const auto& c : rec.calls) order += (c.callback == 1 ? "E" : "X") + c.text + " ";
    EXPECT_EQ(order, "E0 X0 E1 X1 E2 X2 E3 ");
    // total 19 over speed 5: 4 steps; the first reaches 4.75.
    EXPECT_EQ(ctx.terminal.character(0).motion.coord, (Coord{6, 1}));
}

TEST(PathSegments, BezierWaypointUsesTheCurve) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {0, 0};
    NullReceiver fx;
    Motion& motion = ctx.terminal.character(0).motion;
    const SharedId id = *motion.new_path(1.0, std::nullopt, std::nullopt, 0, false, "");
    Path& path = *motion.paths.get(id);
    ASSERT_TRUE(path.new_waypoint({0, 0}, std::nullopt, "").ok());
    ASSERT_TRUE(path.new_waypoint({10, 10}, std::vector<Coord>{{10, 0}}, "").ok());
    ASSERT_TRUE(path.waypoints[1].bezier_control);
    const double len = path.total_distance;
    EXPECT_EQ(path.total_steps, round_half_even(len));
    ctx.activate_path(fx, 0, id.view());
    // Half-way along the curve: point_on_bezier at t = 0.5 is (8, 2).
    for (std::int64_t i = 0; i < path.total_steps / 2; ++i) ctx.path_step(fx, 0);
    const double t = ctx.terminal.character(0).motion.paths.get(id)->distance_travelled / len;
    EXPECT_EQ(ctx.terminal.character(0).motion.coord,
              point_on_bezier({0, 0}, std::vector<Coord>{{10, 0}}, {10, 10}, t));
}

// A character with segment events walks its path as one without: the same coordinates, the
// same distance, the same end, with and without easing, overshoot, curves, hold and loop.
struct TwinCase {
    const char* name;
    std::optional<Easing> easing;
    bool curve;
    std::uint64_t hold;
    bool looping;
};

void PrintTo(const TwinCase& c, std::ostream* os) {
    *os << c.name;
}

class PathTwins : public ::testing::TestWithParam<TwinCase> {};

TEST_P(PathTwins, SegmentEventsLeaveTheWalkUnchanged) {
    const TwinCase& c = GetParam();
    EngineCtx ctx = make_ctx();
    Recorder rec;
    for (CharId id : {CharId{0}, CharId{1}}) {
        Motion& motion = ctx.terminal.character(id).motion;
        motion.coord = {1, 1};
        const SharedId made = *motion.new_path(0.7, c.easing, std::nullopt, c.hold, c.looping, "p");
        Path& path = *motion.paths.get(made);
        ASSERT_TRUE(path.new_waypoint({4, 1}, std::nullopt, "").ok());
        ASSERT_TRUE(path.new_waypoint({5, 2}, std::nullopt, "").ok());
        std::optional<std::vector<Coord>> control;
        if (c.curve) control = std::vector<Coord>{{20, 1}};
        ASSERT_TRUE(path.new_waypoint({14, 6}, control, "").ok());
    }
    const std::vector<Waypoint> waypoints(
        ctx.terminal.character(1).motion.paths.get("p")->waypoints.begin(),
        ctx.terminal.character(1).motion.paths.get("p")->waypoints.end());
    for (const Waypoint& w : waypoints) {
        record(ctx, 1, EventKind::SegmentEntered, EventTarget::waypoint(w), 1);
        record(ctx, 1, EventKind::SegmentExited, EventTarget::waypoint(w), 2);
    }
    ctx.activate_path(rec, 0, "p");
    ctx.activate_path(rec, 1, "p");
    for (int step = 1; step <= 80; ++step) {
        ctx.path_step(rec, 0);
        ctx.path_step(rec, 1);
        const Motion& quiet = ctx.terminal.character(0).motion;
        const Motion& heard = ctx.terminal.character(1).motion;
        ASSERT_TRUE(same_place(quiet, heard)) << "step " << step;
        ASSERT_EQ(quiet.paths.get("p")->distance_travelled,
                  heard.paths.get("p")->distance_travelled)
            << "step " << step;
    }
    // Every waypoint was entered, and the character with the events heard of it.
    EXPECT_GE(rec.count(1), waypoints.size());
}

INSTANTIATE_TEST_SUITE_P(
    Walks, PathTwins,
    ::testing::Values(TwinCase{"Plain", std::nullopt, false, 0, false},
                      TwinCase{"Eased", Easing(EasingKind::InOutSine), false, 0, false},
                      TwinCase{"Overshooting", Easing(EasingKind::InOutBack), false, 0, false},
                      TwinCase{"Curved", Easing(EasingKind::OutExpo), true, 0, false},
                      TwinCase{"HeldThenLooping", std::nullopt, false, 3, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A path whose first leg was laid out ahead walks as one that was not, to the last bit of its
// distances, whether the character starts it from the prepared place or from another, and
// whether waypoints came after the preparation.
struct PreparedCase {
    const char* name;
    std::vector<Coord> prepared_from;  // prepare_first_leg from each, in order
    bool waypoint_after;               // a waypoint is added after the preparation
    bool activated_before;             // both walked the path once before the preparation
    std::uint64_t hold_after = 0;      // a hold is set on the path after the preparation
};

void PrintTo(const PreparedCase& c, std::ostream* os) {
    *os << c.name;
}

class PathPrepared : public ::testing::TestWithParam<PreparedCase> {};

TEST_P(PathPrepared, WalksAsAnUnpreparedPath) {
    const PreparedCase& c = GetParam();
    EngineCtx ctx = make_ctx();
    NullReceiver fx;
    // Legs of irrational lengths: adding them in another order changes the last bits.
    for (CharId id : {CharId{0}, CharId{1}}) {
        ctx.terminal.character(id).motion.coord = {2, 3};
        add_path(ctx, id, 0.37, {{9, 4}, {13, 11}, {6, 2}}, "p", 0, false,
                 Easing(EasingKind::InOutSine));
    }
    auto walk_both = [&] {
        ctx.activate_path(fx, 0, "p");
        ctx.activate_path(fx, 1, "p");
        for (int step = 1; step <= 200; ++step) {
            const Path& plain = *ctx.terminal.character(0).motion.paths.get("p");
            const Path& laid = *ctx.terminal.character(1).motion.paths.get("p");
            ASSERT_EQ(plain.total_distance, laid.total_distance) << "step " << step;
            ASSERT_EQ(plain.total_steps, laid.total_steps) << "step " << step;
            ASSERT_EQ(plain.segments.size(), laid.segments.size()) << "step " << step;
            ctx.path_step(fx, 0);
            ctx.path_step(fx, 1);
            const Motion& a = ctx.terminal.character(0).motion;
            const Motion& b = ctx.terminal.character(1).motion;
            ASSERT_TRUE(same_place(a, b)) << "step " << step;
            if (!a.active_path) return;
        }
        FAIL() << "the walk did not end";
    };
    if (c.activated_before) walk_both();
    for (const Coord from : c.prepared_from) {
        Path& laid = *ctx.terminal.character(1).motion.paths.get("p");
        prepare_first_leg(laid, from);
        // The activation trusts the kept start of a prepared leg in place of its origin.
        if (laid.origin_prepared) {
            ASSERT_EQ(laid.prepared_from, from);
            ASSERT_EQ(laid.origin_waypoint->coord, from);
        }
    }
    if (c.waypoint_after) {
        for (CharId id : {CharId{0}, CharId{1}})
            ASSERT_TRUE(ctx.terminal.character(id)
                            .motion.paths.get("p")
                            ->new_waypoint({1, 7}, std::nullopt, "")
                            .ok());
    }
    if (c.hold_after != 0) {
        for (CharId id : {CharId{0}, CharId{1}})
            ctx.terminal.character(id).motion.paths.get("p")->hold_time = c.hold_after;
    }
    walk_both();
}

INSTANTIATE_TEST_SUITE_P(
    Legs, PathPrepared,
    ::testing::Values(PreparedCase{"FromWhereItStarts", {{2, 3}}, false, false},
                      PreparedCase{"FromElsewhere", {{20, 1}}, false, false},
                      PreparedCase{"ElsewhereThenWhereItStarts", {{20, 1}, {2, 3}}, false, false},
                      PreparedCase{"WhereItStartsThenElsewhere", {{2, 3}, {20, 1}}, false, false},
                      PreparedCase{"ThenAWaypoint", {{2, 3}}, true, false},
                      PreparedCase{"AfterAnEarlierWalk", {{6, 2}}, false, true},
                      PreparedCase{"ThenAHold", {{2, 3}}, false, false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A long path keeps how many segments its steps have passed, and a step starts after them. The
// count must be what a walk from the first segment gives at the path's distance, with those
// segments marked, and the walk must end where a walk from the first ends (a twin is made to
// walk from the first every step): through whole and irrational lengths, an easing that turns
// back, activation again from elsewhere or from where it stands, a waypoint added mid-way, a
// finished path started again, and loops.
struct KeptCase {
    const char* name;
    std::vector<Coord> waypoints;
    double speed = 1.0;
    std::optional<Easing> easing = std::nullopt;
    bool looping = false;
    // After this step the path is activated again (from change_coord, or where the character
    // stands), or change_coord is added to it as a waypoint.
    int change_at = 0;
    bool add_waypoint = false;
    std::optional<Coord> change_coord = std::nullopt;
};

void PrintTo(const KeptCase& c, std::ostream* os) {
    *os << c.name;
}

// The segments that a walk from the first passes at the path's distance.
std::size_t passed_afresh(const Path& path) {
    if (path.steps_taken == 0) return 0;  // no step since the activation
    double r = path.distance_travelled;
    std::size_t k = 0;
    while (k < path.segments.size() && !(path.segments[k].length >= r))
        r -= path.segments[k++].length;
    return k;
}

class PathKeptPassed : public ::testing::TestWithParam<KeptCase> {};

TEST_P(PathKeptPassed, IsWhatAWalkFromTheFirstSegmentGives) {
    const KeptCase& c = GetParam();
    ASSERT_GE(c.waypoints.size() + 1, Path::kKeepPassedFrom);
    EngineCtx ctx = make_ctx();
    NullReceiver fx;
    for (CharId id : {CharId{0}, CharId{1}}) {
        ctx.terminal.character(id).motion.coord = {1, 1};
        add_path(ctx, id, c.speed, c.waypoints, "p", 0, c.looping, c.easing);
        ctx.activate_path(fx, id, "p");
    }
    auto path_of = [&](CharId id) { return ctx.terminal.character(id).motion.paths.get("p"); };
    for (int step = 1; step <= 200; ++step) {
        path_of(1)->forget_passed();
        ctx.path_step(fx, 0);
        ctx.path_step(fx, 1);
        const Motion& kept = ctx.terminal.character(0).motion;
        const Motion& afresh = ctx.terminal.character(1).motion;
        ASSERT_TRUE(same_place(kept, afresh)) << "step " << step;
        const Path& path = *path_of(0);
        ASSERT_EQ(path.distance_travelled, path_of(1)->distance_travelled) << "step " << step;
        ASSERT_EQ(path.passed_segments, passed_afresh(path)) << "step " << step;
        for (std::size_t s = 0; s < path.passed_segments; ++s)
            ASSERT_TRUE(path.segments[s].entered && path.segments[s].exited)
                << "step " << step << " segment " << s;
        if (step != c.change_at) continue;
        for (CharId id : {CharId{0}, CharId{1}}) {
            Motion& motion = ctx.terminal.character(id).motion;
            if (c.add_waypoint) {
                ASSERT_TRUE(path_of(id)->new_waypoint(*c.change_coord, std::nullopt, "").ok());
                continue;
            }
            if (c.change_coord) motion.coord = *c.change_coord;
            ctx.activate_path(fx, id, "p");
        }
    }
    EXPECT_FALSE(ctx.terminal.character(0).motion.active_path && !c.looping);
}

// Lengths 0, 2, 6, 3, 10, 4, 0, 0: a staircase that ends on its target three times.
const std::vector<Coord> kStairs{{1, 1}, {3, 1}, {3, 4}, {6, 4}, {6, 9}, {10, 9}, {10, 9}, {10, 9}};

INSTANTIATE_TEST_SUITE_P(
    Walks, PathKeptPassed,
    ::testing::Values(
        KeptCase{.name = "WholeLengths", .waypoints = kStairs},
        KeptCase{.name = "IrrationalLengths",
                 .waypoints = {{9, 4}, {13, 11}, {6, 2}, {1, 7}, {8, 9}, {3, 3}, {12, 5}, {5, 10}},
                 .speed = 0.73},
        KeptCase{.name = "TurningBack",
                 .waypoints = {{2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1}, {8, 1}, {9, 1}},
                 .speed = 0.2,
                 .easing = Easing(EasingKind::InOutBack)},
        // The first step passes two segments; the new origin leg is longer than it goes.
        KeptCase{
            .name = "AgainFromElsewhere",
            .waypoints = {{1, 1}, {2, 1}, {12, 1}, {13, 1}, {13, 3}, {15, 3}, {15, 5}, {17, 5}},
            .speed = 1.5,
            .change_at = 1,
            .change_coord = Coord{30, 1}},
        KeptCase{.name = "AgainWhereItStands", .waypoints = kStairs, .change_at = 9},
        KeptCase{.name = "WaypointMidway",
                 .waypoints = kStairs,
                 .speed = 0.7,
                 .change_at = 12,
                 .add_waypoint = true,
                 .change_coord = Coord{20, 9}},
        KeptCase{.name = "FinishedThenAgain", .waypoints = kStairs, .change_at = 40},
        KeptCase{.name = "Looping", .waypoints = kStairs, .speed = 1.3, .looping = true}),
    [](const auto& info) { return std::string(info.param.name); });

// An action run by a segment event mid-walk may lay the path out again (here every time the
// character leaves the second waypoint, from where it stood): the walk goes on with the
// distance it had, and what it passed then counts for nothing. Twins as above.
TEST(PathKeptPassedActions, ForgottenWhenOneRanMidWalk) {
    EngineCtx ctx = make_ctx();
    Recorder rec;
    for (CharId id : {CharId{0}, CharId{1}}) {
        ctx.terminal.character(id).motion.coord = {1, 1};
        const SharedId path = add_path(ctx, id, 4.0, kStairs, "p");
        const std::vector<Waypoint> waypoints(
            ctx.terminal.character(id).motion.paths.get(path)->waypoints.begin(),
            ctx.terminal.character(id).motion.paths.get(path)->waypoints.end());
        ASSERT_TRUE(ctx.register_event(id, EventKind::SegmentExited,
                                       EventTarget::waypoint(waypoints[1]),
                                       EventAction::activate_path(path))
                        .ok());
        for (const Waypoint& w : waypoints)
            record(ctx, id, EventKind::SegmentEntered, EventTarget::waypoint(w), id);
        ctx.activate_path(rec, id, "p");
    }
    for (int step = 1; step <= 20; ++step) {
        ctx.terminal.character(1).motion.paths.get("p")->forget_passed();
        ctx.path_step(rec, 0);
        ctx.path_step(rec, 1);
        ASSERT_EQ(ctx.terminal.character(0).motion.coord, ctx.terminal.character(1).motion.coord)
            << "step " << step;
        ASSERT_EQ(rec.count(0), rec.count(1)) << "step " << step;
    }
    EXPECT_GT(rec.count(0), 20u);
}

// ---- building paths and waypoints ----

TEST(PathBuild, SpeedMustBeFinitePositive) {
    EngineCtx ctx = make_ctx();
    Motion& motion = ctx.terminal.character(0).motion;
    const std::pair<double, const char*> cases[] = {
        {0.0, "0"},
        {-1.5, "-1.5"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
    };
    for (const auto& [speed, text] : cases) {
        const Result<SharedId> r = motion.new_path(speed, std::nullopt, std::nullopt, 0, false, "");
        ASSERT_FALSE(r.ok()) << text;
        EXPECT_EQ(r.error(), std::string("Path speed must be greater than 0. Received: ") + text);
    }
    EXPECT_TRUE(motion.paths.empty());
}

TEST(PathBuild, IdsAutomaticAndDuplicate) {
    EngineCtx ctx = make_ctx();
    Motion& motion = ctx.terminal.character(0).motion;
    EXPECT_EQ(motion.new_path(1, {}, {}, 0, false, "")->view(), "0");
    EXPECT_EQ(motion.new_path(1, {}, {}, 0, false, "2")->view(), "2");
    EXPECT_EQ(motion.new_path(1, {}, {}, 0, false, "")->view(), "3");
    const Result<SharedId> dup = motion.new_path(1, {}, {}, 0, false, "2");
    ASSERT_FALSE(dup.ok());
    EXPECT_EQ(dup.error(), "duplicate path id: 2");

    Path& path = *motion.paths.get("0");
    EXPECT_EQ(path.new_waypoint({1, 1}, std::nullopt, "1")->waypoint_id.view(), "1");
    EXPECT_EQ(path.new_waypoint({1, 1}, std::nullopt, "")->waypoint_id.view(), "2");
    const Result<WaypointKey> wdup = path.new_waypoint({1, 1}, std::nullopt, "1");
    ASSERT_FALSE(wdup.ok());
    EXPECT_EQ(wdup.error(), "duplicate waypoint id: 1");
    EXPECT_EQ(path.waypoints.size(), 2u);
    // An empty control list is no control list.
    const Result<WaypointKey> plain = path.new_waypoint({4, 1}, std::vector<Coord>{}, "");
    EXPECT_FALSE(plain->bezier_control);
    EXPECT_EQ(path.segments.back().length, 3.0);
}

TEST(PathBuild, ReactivationMeasuresNewOriginAndKeepsSegments) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {1, 1};
    NullReceiver fx;
    const SharedId id = add_path(ctx, 0, 1.0, {{3, 1}}, "p");
    ctx.activate_path(fx, 0, "p");
    Path* path = ctx.terminal.character(0).motion.paths.get(id);
    EXPECT_EQ(path->total_distance, 2.0);
    ASSERT_TRUE(path->new_waypoint({3, 4}, std::nullopt, "").ok());  // +6
    EXPECT_EQ(path->total_steps, 8);
    ctx.terminal.character(0).motion.coord = {1, 2};
    ctx.activate_path(fx, 0, "p");
    path = ctx.terminal.character(0).motion.paths.get(id);
    ASSERT_EQ(path->segments.size(), 2u);
    EXPECT_DOUBLE_EQ(path->segments[0].length, std::hypot(2.0, 2.0));
    EXPECT_EQ(path->segments[1].length, 6.0);
    EXPECT_DOUBLE_EQ(path->total_distance, std::hypot(2.0, 2.0) + 6.0);
    EXPECT_EQ(path->origin_waypoint->coord, (Coord{1, 2}));
    EXPECT_EQ(path->origin_waypoint->waypoint_id.view(), "origin");
}

TEST(PathBuild, PreviousCoordStartsOffGrid) {
    EngineCtx ctx = make_ctx();
    EXPECT_EQ(ctx.terminal.character(0).motion.previous_coord, (Coord{-1, -1}));
    NullReceiver fx;
    const Coord before = ctx.terminal.character(0).motion.coord;
    ctx.path_step(fx, 0);  // no active path: only previous_coord changes
    EXPECT_EQ(ctx.terminal.character(0).motion.previous_coord, before);
}

// ---- faults that must not end the run ----

TEST(PathFaults, DeactivatedBySegmentEventStopsAtTheStepCoordinate) {
    EngineCtx ctx = make_ctx();
    ctx.terminal.character(0).motion.coord = {1, 1};
    Recorder rec;
    const SharedId path = add_path(ctx, 0, 1.0, {{2, 1}}, "p");
    const WaypointKey end = ctx.terminal.character(0).motion.paths.get(path)->waypoints[0];
    ASSERT_TRUE(ctx.register_event(0, EventKind::SegmentEntered, EventTarget::waypoint(end),
                                   EventAction::deactivate_path())
                    .ok());
    record(ctx, 0, EventKind::PathComplete, EventTarget::path(path), 1);
    ctx.activate_path(rec, 0, "p");
    ctx.path_step(rec, 0);
    const Motion& m = ctx.terminal.character(0).motion;
    EXPECT_EQ(m.coord, (Coord{2, 1}));
    EXPECT_FALSE(m.active_path);
    EXPECT_FALSE(m.last_completed_path);
    EXPECT_EQ(rec.count(1), 0u);
}

TEST(PathFaults, ActiveIdWithoutPathIsCleared) {
    EngineCtx ctx = make_ctx();
    NullReceiver fx;
    for (CharId id : {0u, 1u}) {
        add_path(ctx, id, 1.0, {{30, 1}}, "p");
        ctx.activate_path(fx, id, "p");
        ctx.active.insert(id);
    }
    ctx.terminal.character(0).motion.paths.remove("p");  // removed from the map
    ctx.terminal.character(1).motion.paths.clear();      // a reset particle
    ctx.update(fx);
    EXPECT_EQ(ctx.active.count, 0u);
    EXPECT_FALSE(ctx.terminal.character(0).motion.active_path);
    EXPECT_FALSE(ctx.terminal.character(1).motion.active_path);
}

TEST(PathDeath, ActivatingMissingOrEmptyPath) {
    EngineCtx ctx = make_ctx();
    NullReceiver fx;
    ASSERT_TRUE(ctx.terminal.character(0).motion.new_path(1, {}, {}, 0, false, "e").ok());
    EXPECT_EXIT(ctx.activate_path(fx, 0, "nope"), ::testing::ExitedWithCode(101),
                "activate_path: path not found");
    EXPECT_EXIT(ctx.activate_path(fx, 0, "e"), ::testing::ExitedWithCode(101),
                "activate_path: empty path e");
}

}  // namespace
}  // namespace rilk
