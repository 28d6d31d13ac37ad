#pragma once
// The step of a character's active path, inline so that the tick's loop runs it without a call;
// what only a step with events or at its path's end does stays out of line, in motion.cpp.
#include <algorithm>
#include <cstdint>
#include <span>

#include "engine/character.hpp"
#include "engine/ctx.hpp"
#include "utils/geometry.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace path_step_detail {

inline std::span<const Coord> controls_of(const Waypoint& w) {
    if (!w.bezier_control) return {};
    return std::span<const Coord>(*w.bezier_control);
}

// Whether a length is a whole number that sums exactly with others: subtracting such lengths
// from a distance below 2^53 that exceeds them is exact, so one subtraction of their sum gives
// the bits of the subtractions one by one.
inline bool whole_length(double length) {
    return length >= 0.0 && length <= 0x1p52 &&
           static_cast<double>(static_cast<std::int64_t>(length)) == length;
}

// Where a step of a path with steps left puts the character: the progress, eased, as a distance
// along the segments, and the point that far along the segment it falls on. Segments passed are
// marked entered and exited; `fire(kind, s)` raises the event of segment s, and returns whether
// an action ran (after which the path is looked up again through `refind`).
template <class Fire, class Refind>
[[gnu::always_inline]] inline Coord move_along(Path*& path, EaseTable& ease, Fire&& fire,
                                               Refind&& refind) {
    path->steps_taken += 1;
    path->distance_travelled = distance_after(*path, path->steps_taken, ease);
    double r = path->distance_travelled;
    const bool eased = path->easing.has_value();

    // The segments kept as passed are marked, and this step passes them too unless its distance
    // has come back (an easing that turns back). Of whole lengths the step passes all of them
    // when it has come further than their sum, and the remainder after them is the distance less
    // the sum, to the bit; of other lengths they take their length off one by one, while the
    // step passes them.
    const std::size_t n = path->segments.size();
    const bool keeps = n >= Path::kKeepPassedFrom;
    std::size_t first = 0;
    std::size_t kept = 0;
    double passed_length = 0.0;
    bool passed_whole = true;
    if (keeps) {
        kept = path->passed_segments;
        if (kept > n) [[unlikely]]
            invariant_stop("path_step: passed segments beyond the path");
        passed_whole = path->passed_whole;
        if (passed_whole && r > path->passed_length && r < 0x1p53) {
            first = kept;
            passed_length = path->passed_length;
            r -= passed_length;
        } else {
            const Segment* segs = path->segments.data();
            while (first < kept && segs[first].length < r) {
                r -= segs[first].length;
                passed_length += segs[first].length;
                ++first;
            }
        }
    }
    bool acted = false;

    std::size_t current = 0;
    bool overshot = true;
    for (std::size_t s = first; s < path->segments.size(); ++s) {
        const Segment seg = path->segments[s];
        if (seg.length >= r) {
            current = s;
            overshot = false;
            break;
        }
        if (!seg.entered) {
            path->segments[s].entered = true;
            if (fire(EventKind::SegmentEntered, seg.end)) {
                path = refind();
                acted = true;
            }
        }
        if (!path->segments[s].exited) {
            path->segments[s].exited = true;
            if (fire(EventKind::SegmentExited, seg.end)) {
                path = refind();
                acted = true;
            }
        }
        r -= seg.length;
    }
    const std::size_t passed = overshot ? path->segments.size() : current;
    if (overshot) {
        // Rounded sums or an overshooting easing: stay on the last segment, beyond its end.
        current = path->segments.size() - 1;
        r += path->segments[current].length;
    } else if (!path->segments[current].entered) {
        path->segments[current].entered = true;
        if (fire(EventKind::SegmentEntered, path->segments[current].end)) {
            path = refind();
            acted = true;
        }
    }
    if (acted) {
        // An action may have laid the path out again, or changed it, mid-walk.
        path->forget_passed();
    } else if (keeps && passed != kept) {
        // Summed in the walk's order, from the lines the walk has just read.
        for (std::size_t s = first; s < passed; ++s) {
            const double length = path->segments[s].length;
            passed_length += length;
            passed_whole = passed_whole && whole_length(length);
        }
        path->passed_segments = static_cast<std::uint32_t>(passed);
        path->passed_length = passed_length;
        path->passed_whole = passed_whole;
    }
    const Segment& seg = path->segments[current];
    double t = seg.length == 0.0 ? 0.0 : r / seg.length;
    if (!eased) t = std::min(t, 1.0);
    const Waypoint& start = path->waypoint_at(seg.start);
    const Waypoint& end = path->waypoint_at(seg.end);
    if (end.bezier_control) return point_on_bezier(start.coord, controls_of(end), end.coord, t);
    Coord next;
    next.column = round_half_even(static_cast<double>(end.coord.column) * t +
                                  static_cast<double>(start.coord.column) * (1.0 - t));
    next.row = round_half_even(static_cast<double>(end.coord.row) * t +
                               static_cast<double>(start.coord.row) * (1.0 - t));
    return next;
}

// The step that has reached the path's last step: hold, loop, or complete. `path` is the path
// of `path_id`, a copy, as the events here may drop the stored id.
[[gnu::noinline]] void end_of_path(EngineCtx& ctx, CallbackReceiver& fx, CharId id, Motion* motion,
                                   Path* path, SharedId path_id);

// The step of a character with segment events: any of them may replace the active id, the path
// map and the character list.
[[gnu::noinline]] void step_with_segment_events(EngineCtx& ctx, CallbackReceiver& fx, CharId id,
                                                Motion* motion, Path* path);

}  // namespace path_step_detail

// The previous position takes the current one. Most characters stand still from tick to tick:
// stored only when it differs, the line it lies on is read but not dirtied, and need not be
// written back.
[[gnu::always_inline]] inline void keep_previous_coord(Motion& motion) {
    if (motion.previous_coord != motion.coord) motion.previous_coord = motion.coord;
}

// EngineCtx::path_step of the character at id, which the caller has taken for writing. Returns
// whether the step found the active path and left it active without an event: the path is then
// still there, and a judgement need not look it up again.
[[gnu::always_inline]] inline bool step_active_path(EngineCtx& ctx, CallbackReceiver& fx, CharId id,
                                                    Character& ch) {
    using namespace path_step_detail;
    Motion* motion = &ch.motion;
    keep_previous_coord(*motion);
    if (!motion->active_path) return false;
    Path* path = find_by_id(motion->paths, *motion->active_path);
    if (path == nullptr) {
        // A stale id would keep the character active for ever; it counts as no active path.
        motion->active_path.reset();
        return false;
    }
    if (path->segments.empty()) return true;
    constexpr std::uint8_t kSegmentEvents =
        event_bit(EventKind::SegmentEntered) | event_bit(EventKind::SegmentExited);
    if (ch.event_kind_mask & kSegmentEvents) {
        step_with_segment_events(ctx, fx, id, motion, path);
        return false;
    }

    // Nothing runs before the path's end: the pointers stay good, and no id is copied (a copy
    // costs two atomic counts) unless the path ends.
    auto fire = [](EventKind, std::uint32_t) { return false; };
    auto refind = [&] { return path; };
    motion->coord = has_steps_left(*path) ? move_along(path, ctx.path_ease, fire, refind)
                                          : path->waypoint_at(path->segments.back().end).coord;
    if (path->steps_taken != path->total_steps) return true;
    end_of_path(ctx, fx, id, motion, path, *motion->active_path);
    return false;
}

}  // namespace rilk
