#include "engine/motion.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <string>

#include "engine/ctx.hpp"
#include "engine/path_step.hpp"
#include "utils/geometry.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"
#include "utils/pause_point.hpp"

namespace rilk {

namespace {

// Shortest text that reads back as the same value, without exponent.
std::string shortest_decimal(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x < 0 ? "-inf" : "inf";
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed);
    return std::string(buf, res.ptr);
}

// One "origin" text for every path of the thread.
const SharedId& origin_id() {
    thread_local const SharedId id(std::string_view("origin"));
    return id;
}

double leg_length(Coord from, const Waypoint& to) {
    if (to.bezier_control) return bezier_length(from, path_step_detail::controls_of(to), to.coord);
    return grid_distance(from, to.coord);
}

std::int64_t steps_for(double distance, double speed) {
    return round_half_even(distance / speed);
}

// Back to a path never activated: the prepared leg comes out, and the distance is again the sum
// of the other legs in their order, which is how new_waypoint added it up.
void undo_prepared_leg(Path& path) {
    path.origin_prepared = false;
    path.segments.erase(path.segments.begin());
    path.origin_segment.reset();
    path.origin_waypoint.reset();
    double total = 0.0;
    for (const Segment& s : path.segments) total += s.length;
    path.total_distance = total;
    path.total_steps = path.segments.empty() ? 0 : steps_for(total, path.speed);
}

}  // namespace

bool operator==(const Waypoint& a, const Waypoint& b) {
    if (!(a.coord == b.coord) || a.waypoint_id.view() != b.waypoint_id.view()) return false;
    if (!a.bezier_control || !b.bezier_control) return !a.bezier_control && !b.bezier_control;
    return *a.bezier_control == *b.bezier_control;
}

std::string debug_string(const Coord& coord) {
    return "Coord { column: " + std::to_string(coord.column) +
           ", row: " + std::to_string(coord.row) + " }";
}

// ---- Path ----

namespace {

Result<void> check_path_speed(double speed) {
    // A NaN or infinite speed would make the step count meaningless; refuse it like 0.
    if (!(std::isfinite(speed) && speed > 0.0))
        return make_error("Path speed must be greater than 0. Received: " +
                          shortest_decimal(speed));
    return {};
}

void set_up_path(Path& path, SharedId id, std::optional<Easing> easing,
                 std::optional<std::int64_t> layer, double speed, std::uint64_t hold_time,
                 bool looping) {
    path.id = std::move(id);
    path.easing = easing;
    path.layer = layer;
    path.speed = speed;
    path.hold_time = hold_time;
    path.looping = looping;
    path.hold_remaining = hold_time;
}

}  // namespace

Result<Path> Path::make(SharedId id, std::optional<Easing> easing,
                        std::optional<std::int64_t> layer, double speed, std::uint64_t hold_time,
                        bool looping) {
    if (Result<void> ok = check_path_speed(speed); !ok) return make_error(ok.error());
    Path path;
    set_up_path(path, std::move(id), easing, layer, speed, hold_time, looping);
    return path;
}

Result<WaypointKey> Path::new_waypoint(Coord coord, std::optional<std::vector<Coord>> control,
                                       std::string_view id) {
    // The prepared leg's distance would come before the new one's in the sum, and an
    // activation adds it after.
    if (origin_prepared) undo_prepared_leg(*this);
    auto taken = [this](std::string_view text) {
        return std::any_of(waypoints.begin(), waypoints.end(), [&](const Waypoint& w) {
            return same_id_text(w.waypoint_id.view(), text);
        });
    };
    SharedId key;
    if (!id.empty()) {
        if (taken(id)) return make_error("duplicate waypoint id: " + std::string(id));
        key = SharedId::interned(id);
        named_waypoints = true;
    } else {
        std::size_t n = waypoints.size();
        // Unnamed waypoints are numbered by position, so only a named one can hold the next
        // number; without one, searching for it made a long path cost the square of its length.
        if (named_waypoints)
            while (taken(std::to_string(n))) ++n;
        key = SharedId::number(n);
    }
    Waypoint w{coord, std::move(key), nullptr};
    if (control && !control->empty())
        w.bezier_control = std::make_shared<const std::vector<Coord>>(std::move(*control));
    waypoints.push_back(w);
    const std::size_t k = waypoints.size() - 1;
    if (k > 0) {
        const double length = leg_length(waypoints[k - 1].coord, waypoints[k]);
        segments.push_back(Segment{length, static_cast<std::uint32_t>(k - 1),
                                   static_cast<std::uint32_t>(k), false, false});
        total_distance += length;
        total_steps = steps_for(total_distance, speed);
    }
    return w;
}

// ---- Motion ----

Result<SharedId> Motion::new_path(double speed, std::optional<Easing> easing,
                                  std::optional<std::int64_t> layer, std::uint64_t hold_time,
                                  bool looping, std::string_view id) {
    pause_point();
    SharedId key;
    if (!id.empty()) {
        if (paths.index_of(id)) return make_error("duplicate path id: " + std::string(id));
        key = SharedId::interned(id);
    } else {
        std::size_t n = paths.size();
        while (paths.index_of(std::to_string(n))) ++n;
        key = SharedId::number(n);
    }
    if (Result<void> ok = check_path_speed(speed); !ok) return make_error(ok.error());
    // Made in the map: a path is large, and moving it there cost more than filling it.
    set_up_path(paths.insert_absent(key), key, easing, layer, speed, hold_time, looping);
    return key;
}

void Motion::clear_active_path_if(std::optional<std::string_view> id) {
    if (!id || (active_path && active_path->view() == *id)) active_path.reset();
}

// ---- activation and stepping ----

void prepare_first_leg(Path& path, Coord from) {
    if (path.origin_prepared) {
        if (path.prepared_from == from) return;
        undo_prepared_leg(path);
    }
    // A path activated before keeps a running sum that only its activation may carry on.
    if (path.origin_segment || path.waypoints.empty()) return;
    const double d = leg_length(from, path.waypoints[0]);
    path.origin_waypoint = Waypoint{from, origin_id(), nullptr};
    const Segment origin{d, kOriginWaypoint, 0, false, false};
    path.total_distance += d;
    path.segments.insert(path.segments.begin(), origin);
    path.origin_segment = origin;
    path.total_steps = steps_for(path.total_distance, path.speed);
    path.prepared_from = from;
    path.origin_prepared = true;
}

void EngineCtx::activate_path(CallbackReceiver& fx, CharId id, std::string_view path_id) {
    activate_path_by(fx, id, path_id);
}

void EngineCtx::activate_path(CallbackReceiver& fx, CharId id, const SharedId& path_id) {
    activate_path_by(fx, id, path_id);
}

namespace {

// The activation of a path from `from` that finds no leg laid out from there: the origin leg is
// laid out (again), and the run starts over.
[[gnu::noinline]] void lay_out_origin(Path& path, Coord from) {
    if (path.origin_prepared) undo_prepared_leg(path);
    const double d = leg_length(from, path.waypoints[0]);
    // Only the position of the origin changes: its id and its lack of controls stay.
    if (path.origin_waypoint)
        path.origin_waypoint->coord = from;
    else
        path.origin_waypoint = Waypoint{from, origin_id(), nullptr};
    const Segment origin{d, kOriginWaypoint, 0, false, false};
    if (!path.origin_segment) {
        path.total_distance += d;
        path.segments.insert(path.segments.begin(), origin);
    } else {
        path.total_distance = path.total_distance + d - path.origin_segment->length;
        path.segments[0] = origin;
    }
    path.origin_segment = origin;
    path.total_steps = steps_for(path.total_distance, path.speed);
    path.steps_taken = 0;
    for (Segment& s : path.segments) s.entered = s.exited = false;
    path.forget_passed();
}

}  // namespace

template <class Key>
void EngineCtx::activate_path_by(CallbackReceiver& fx, CharId id, const Key& path_id) {
    pause_point();
    Character& ch = terminal.character(id);
    OrderedMap<Path>::Entry* found = ch.motion.paths.find_entry(path_id);
    if (found == nullptr) invariant_stop("activate_path: path not found");
    OrderedMap<Path>::Entry& entry = *found;
    Motion& motion = ch.motion;
    Path& path = entry.value;
    if (!path.origin_prepared && path.waypoints.empty())
        invariant_stop("activate_path: empty path " + std::string(entry.key.view()));

    motion.active_path = entry.key;
    if (path.origin_prepared && path.prepared_from == motion.coord) {
        // Laid out from here ahead of time: a path never activated has taken no step and
        // entered no segment.
        path.origin_prepared = false;
    } else {
        lay_out_origin(path, motion.coord);
    }
    // An effect may have set the hold since.
    path.hold_remaining = path.hold_time;
    if (path.layer) ch.layer = *path.layer;

    // The entry's key is read before any action runs, which may move it.
    if (ch.event_kind_mask & event_bit(EventKind::PathActivated))
        handle_event(fx, id, EventKind::PathActivated, EventTargetRef::path(entry.key));
}

namespace path_step_detail {

// The step that has reached the path's last step: hold, loop, or complete. `path` is the path
// of `path_id`, a copy, as the events here may drop the stored id.
void end_of_path(EngineCtx& ctx, CallbackReceiver& fx, CharId id, Motion* motion, Path* path,
                 const SharedId path_id) {
    if (path->hold_time != 0 && path->hold_remaining == path->hold_time) {
        if (ctx.terminal.character(id).event_kind_mask & event_bit(EventKind::PathHolding)) {
            const EventTarget target = EventTarget::path(path_id);
            ctx.handle_event(fx, id, EventKind::PathHolding, target);
            motion = &ctx.terminal.character(id).motion;
            path = find_by_id(motion->paths, path_id);
            if (path == nullptr) invariant_stop("path_step: path removed while holding");
        }
        path->hold_remaining -= 1;
    } else if (path->hold_remaining != 0) {
        path->hold_remaining -= 1;
    } else if (path->looping && path->segments.size() >= 2) {
        motion->clear_active_path_if(path_id.view());
        ctx.activate_path(fx, id, path_id);
    } else {
        motion->last_completed_path = path_id;
        motion->clear_active_path_if(path_id.view());
        if (ctx.terminal.character(id).event_kind_mask & event_bit(EventKind::PathComplete)) {
            const EventTarget target = EventTarget::path(path_id);
            ctx.handle_event(fx, id, EventKind::PathComplete, target);
        }
    }
}

// The step of a character with segment events: any of them may replace the active id, the path
// map and the character list. Until one runs, the pointers stay good; before one runs the id is
// copied, and after it everything is looked up again by that copy.
void step_with_segment_events(EngineCtx& ctx, CallbackReceiver& fx, CharId id, Motion* motion,
                              Path* path) {
    const SharedId path_id = *motion->active_path;
    constexpr const char* kRemoved = "path_step: path removed mid-step";
    bool events_ran = false;
    auto fire = [&](EventKind kind, std::uint32_t end_index) {
        if (!(ctx.terminal.character(id).event_kind_mask & event_bit(kind))) return false;
        const EventTarget target = EventTarget::waypoint(path->waypoint_at(end_index));
        ctx.handle_event(fx, id, kind, target);
        events_ran = true;
        return true;
    };
    auto refind = [&] {
        motion = &ctx.terminal.character(id).motion;
        Path* found = find_by_id(motion->paths, path_id);
        if (found == nullptr) invariant_stop(kRemoved);
        return found;
    };

    const Coord next = has_steps_left(*path) ? move_along(path, ctx.path_ease, fire, refind)
                                             : path->waypoint_at(path->segments.back().end).coord;
    motion->coord = next;

    if (events_ran) {
        // An action may have cleared the active path (DeactivatePath on a segment event is
        // legal) or left an id that names no path: the step ends at its coordinate then.
        if (!motion->active_path) return;
        if (find_by_id(motion->paths, *motion->active_path) == nullptr) {
            motion->active_path.reset();
            return;
        }
        path = find_by_id(motion->paths, path_id);
        if (path == nullptr) invariant_stop(kRemoved);
    }
    if (path->steps_taken != path->total_steps) return;
    end_of_path(ctx, fx, id, motion, path, path_id);
}

}  // namespace path_step_detail

void EngineCtx::path_step(CallbackReceiver& fx, CharId id) {
    step_active_path(*this, fx, id, terminal.character(id));
}

}  // namespace rilk
