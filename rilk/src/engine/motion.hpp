#pragma once
// A character's named paths: waypoints walked at a speed in distance per tick, with easing,
// hold, loop and layer. Activation and stepping live on EngineCtx (they raise events).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/coord.hpp"
#include "utils/easing.hpp"
#include "utils/invariant.hpp"
#include "utils/ordered_map.hpp"
#include "utils/result.hpp"
#include "utils/shared_id.hpp"
#include "utils/small_vec.hpp"

namespace rilk {

using ControlPoints = std::shared_ptr<const std::vector<Coord>>;

// A waypoint; a copy of one is its key (it shares the id text and the control list).
struct Waypoint {
    Coord coord;
    SharedId waypoint_id;
    ControlPoints bezier_control;  // null: a straight line ends here

    friend bool operator==(const Waypoint& a, const Waypoint& b);
};
using WaypointKey = Waypoint;

// "WaypointKey { coord: Coord { column: 1, row: 2 }, waypoint_id: \"0\", bezier_control: None }"
std::string debug_string(const WaypointKey& key);
// "Coord { column: 3, row: 5 }"
std::string debug_string(const Coord& coord);

inline constexpr std::uint32_t kOriginWaypoint = 0xFFFFFFFFu;

struct Segment {
    double length = 0.0;
    std::uint32_t start = kOriginWaypoint;
    std::uint32_t end = 0;
    bool entered = false;
    bool exited = false;
};

struct Path {
    // For fewer segments (three lines of them), reading them all costs less than the line that
    // keeps the count, and the hints it takes.
    static constexpr std::size_t kKeepPassedFrom = 8;

    // What a step reads comes first, in the first four lines of the list entry (with its key),
    // then in the fifth what the activation of a prepared path reads besides the key: a tick
    // touches few cache lines per path.
    std::int64_t steps_taken = 0;
    std::int64_t total_steps = 0;
    double total_distance = 0.0;
    double distance_travelled = 0.0;
    // Most paths have one waypoint, and so one segment once activated: held in the path.
    SmallVec<Segment, 1> segments;
    SmallVec<Waypoint, 1> waypoints;
    std::optional<Easing> easing;
    std::optional<Waypoint> origin_waypoint;
    std::uint64_t hold_time = 0;
    std::uint64_t hold_remaining = 0;
    // While the origin leg is prepared, where it starts (the origin waypoint's position, kept on
    // this line too): the activation then reads neither the origin nor the waypoints.
    Coord prepared_from;
    std::optional<std::int64_t> layer;
    // Whether the origin leg was laid out ahead by prepare_first_leg and not yet activated. A
    // prepared path has a waypoint.
    bool origin_prepared = false;
    bool looping = false;
    // Whether a waypoint was given its own id; until one is, the ids are the positions.
    bool named_waypoints = false;
    // How far the steps of a path of kKeepPassedFrom segments or more have gone (see
    // path_step.hpp): the segments passed, whether all their lengths are whole numbers, and the
    // sum of those lengths.
    bool passed_whole = true;
    std::uint32_t passed_segments = 0;
    double passed_length = 0.0;
    double speed = 1.0;
    // Read only when the origin leg is laid out at activation.
    std::optional<Segment> origin_segment;
    SharedId id;

    // Back to no segment passed: the segments or their marks were laid out again.
    void forget_passed() {
        passed_whole = true;
        passed_segments = 0;
        passed_length = 0.0;
    }

    // Fails with the speed message unless speed is a finite number above 0.
    static Result<Path> make(SharedId id, std::optional<Easing> easing,
                             std::optional<std::int64_t> layer, double speed,
                             std::uint64_t hold_time, bool looping);

    Result<WaypointKey> new_waypoint(Coord coord, std::optional<std::vector<Coord>> control,
                                     std::string_view id);

    // The waypoint a segment starts or ends at (kOriginWaypoint: the origin waypoint).
    const Waypoint& waypoint_at(std::uint32_t index) const {
        if (index == kOriginWaypoint) {
            if (!origin_waypoint) invariant_stop("path has no origin waypoint");
            return *origin_waypoint;
        }
        check_index(index, waypoints.size());
        return waypoints[index];
    }
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The bytes of a path's list entry, from its start, that a step reads: the tick's hints ask for
// just these lines. A prepared activation reads the first and the fifth.
namespace path_layout {
constexpr std::size_t kStepBytes =
    offsetof(OrderedMap<Path>::Entry, value) + offsetof(Path, hold_time);
// The fifth line starts where a step's reads end.
constexpr std::size_t kActivationLine = kStepBytes;
static_assert(kStepBytes <= 4 * 64 && kActivationLine / 64 == 4 &&
                  (offsetof(OrderedMap<Path>::Entry, value) + offsetof(Path, speed) - 1) / 64 == 4,
              "a step's reads of a path must lie in its entry's first four lines, a prepared "
              "activation's besides the key in the fifth");
}  // namespace path_layout
#pragma GCC diagnostic pop

// Whether a step of the path moves along it; otherwise the step stays at its end.
inline bool has_steps_left(const Path& path) {
    return path.total_steps != 0 && path.steps_taken < path.total_steps &&
           path.total_distance != 0.0;
}

// How far along the path its first `steps` steps have gone: their share of the steps, eased.
[[gnu::always_inline]] inline double distance_after(const Path& path, std::int64_t steps,
                                                    EaseTable& ease) {
    double p = static_cast<double>(steps) / static_cast<double>(path.total_steps);
    if (path.easing) p = ease.ease(*path.easing, p);
    return path.total_distance * p;
}

// Lays out the first leg of a path never activated, from `from`, as its activation from there
// would: an effect that knows where a character will stand when it starts a path can do this
// on a quiet tick, and the activation then finds the leg made. It changes nothing that shows;
// an activation from elsewhere, or a waypoint added after, undoes it first.
void prepare_first_leg(Path& path, Coord from);

struct Motion {
    // First, on the line of the character's layer and look (see Character).
    Coord coord;
    std::optional<SharedId> active_path;
    // The line after: every step writes the previous position; a path step reads the path
    // list's entries and last hit, which it keeps at its end.
    Coord previous_coord{-1, -1};
    std::optional<SharedId> last_completed_path;
    OrderedMap<Path> paths;

    Result<SharedId> new_path(double speed, std::optional<Easing> easing,
                              std::optional<std::int64_t> layer, std::uint64_t hold_time,
                              bool looping, std::string_view id);

    // Without an id clears the active path; with one, only when it is the active path.
    void clear_active_path_if(std::optional<std::string_view> id);
};

}  // namespace rilk
