#pragma once
// Hints for the loops that start paths or scenes for thousands of characters in one tick (and,
// last, for the drop of a run's characters). An activation walks a chain of separate blocks (the
// character, its path and scene entries, its event registrations), and one character after another
// each link waits on memory. These ask for the links a few characters ahead, one stage per link, so
// that the waits overlap. They read only what the loop they serve reads, change nothing, and never
// fault. They are forced inline: g++ takes a function of nothing but loads and prefetches for one
// without effects, and drops its calls.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "engine/character.hpp"
#include "engine/ctx.hpp"
#include "engine/terminal.hpp"

namespace rilk {

namespace prefetch_detail {

[[gnu::always_inline]] inline void lines(const void* p, std::size_t bytes) {
    const char* c = static_cast<const char*>(p);
    for (std::size_t off = 0; off < bytes; off += 64) __builtin_prefetch(c + off);
}

// The same for a size known when compiling: unrolled, as the loop above costs more than its
// hints on a block of a few lines. The last byte's line too, for a block that starts mid-line.
template <std::size_t kBytes>
[[gnu::always_inline]] inline void block(const void* p) {
    const char* c = static_cast<const char*>(p);
    [&]<std::size_t... k>(std::index_sequence<k...>) {
        (__builtin_prefetch(c + 64 * k), ...);
    }
    (std::make_index_sequence<(kBytes + 63) / 64>{});
    __builtin_prefetch(c + kBytes - 1);
}

// The entry an activation most likely finds, its first `bytes`: the list's last hit, where an
// effect that made or looked up what it starts has left it; without one, the first entries up
// to `cap` bytes, among which a search finds it.
template <std::size_t kBytes, class Map>
[[gnu::always_inline]] inline void entries(const Map& map, std::size_t cap) {
    if (map.size() == 0) return;
    if (const auto* entry = map.last_hit_entry()) {
        block<kBytes>(entry);
        return;
    }
    lines(&*map.begin(), std::min(cap, map.size() * sizeof(*map.begin())));
}

// Whether an activation may run the character's registrations: without, they are not read, and
// neither are they for the hints (the mask shares the line of the position).
[[gnu::always_inline]] inline bool raises_on_activation(const Character& ch) {
    return ch.event_kind_mask &
           (event_bit(EventKind::PathActivated) | event_bit(EventKind::SceneActivated));
}

// Whether the registration likely runs in the activation ahead: it is of an activation's kind
// and names the path or scene that the lists' last hits point at, by the very text (as held ids
// are). A registration for another target is only looked at, and its actions, in a block of
// their own, are left alone. Only a hint: a miss costs a wait, not a wrong result.
[[gnu::always_inline]] inline bool may_run(const Character& ch, const EventRegistration& reg) {
    const std::size_t code = reg.target.value.index();
    if (reg.kind == EventKind::PathActivated && code == 1) {
        const auto* entry = ch.motion.paths.last_hit_entry();
        return entry != nullptr && std::get_if<1>(&reg.target.value)->id.same_text(entry->key);
    }
    if (reg.kind == EventKind::SceneActivated && code == 0) {
        const auto* entry = ch.animation.scenes.last_hit_entry();
        return entry != nullptr && std::get_if<0>(&reg.target.value)->id.same_text(entry->key);
    }
    return false;
}

}  // namespace prefetch_detail

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
namespace prefetch_detail {
// Of a character, the lines an activation reads: the scene list's entries and last hit with the
// active scene, the line after (look, layer, event mask, position, active path), and the end of
// the path list (its entries and last hit). The line between the last two, the previous position
// and the last completed path, is the step's, not the activation's.
constexpr std::size_t kActivationFrom =
    (character_layout::kScenes + sizeof(OrderedMap<Scene>) - 32) / 64 * 64;
constexpr std::size_t kPathListTail =
    character_layout::kMotion + offsetof(Motion, paths) + sizeof(OrderedMap<Path>) - 32;
static_assert(character_layout::line_of(character_layout::kLook) == kActivationFrom / 64 + 1,
              "the look's line must follow the scene list's");
}  // namespace prefetch_detail
#pragma GCC diagnostic pop

// The character's own lines that an activation reads: both lists, its position and event
// mask, and its registration list.
[[gnu::always_inline]] inline void prefetch_activation_lines(std::span<const Character> list,
                                                             CharId id) {
    if (id >= list.size()) return;
    const Character& ch = list[id];
    using namespace prefetch_detail;
    const char* c = reinterpret_cast<const char*>(&ch);
    __builtin_prefetch(c + kActivationFrom);
    __builtin_prefetch(c + kActivationFrom + 64);
    __builtin_prefetch(c + kPathListTail);
    __builtin_prefetch(c + kPathListTail + 31);
    __builtin_prefetch(&ch.event_registrations);
}

// The blocks those lines point to; asked for once the character itself has arrived.
[[gnu::always_inline]] inline void prefetch_activation_blocks(std::span<const Character> list,
                                                              CharId id) {
    if (id >= list.size()) return;
    const Character& ch = list[id];
    // A prepared path's activation reads the lines of its key and of its hold, layer and flags
    // (see Path); laying the origin out reads the waypoints and the origin and writes the origin
    // segment too, asked for once the entry shows which it is. A scene's activation reads its key
    // and frame list.
    if (const auto* entry = ch.motion.paths.last_hit_entry()) {
        __builtin_prefetch(entry);
        __builtin_prefetch(reinterpret_cast<const char*>(entry) + path_layout::kActivationLine);
    } else if (ch.motion.paths.size() != 0) {
        prefetch_detail::lines(
            &*ch.motion.paths.begin(),
            std::min<std::size_t>(512, ch.motion.paths.size() * sizeof(*ch.motion.paths.begin())));
    }
    prefetch_detail::entries<64>(ch.animation.scenes, 256);
    // The lookup reads the first line of each registration; the actions' line is asked for only
    // where they likely run (see below).
    if (prefetch_detail::raises_on_activation(ch)) {
        const EventRegistration* regs = ch.event_registrations.data();
        const std::size_t count = std::min<std::size_t>(4, ch.event_registrations.size());
        for (std::size_t k = 0; k < count; ++k) __builtin_prefetch(regs + k);
    }
}

// What those blocks point to, once they have arrived: the origin segment of a path whose
// activation lays its origin out, the frames of the scene most likely activated (an activation
// shows its first pending frame), and the actions of the first registrations that keep theirs
// apart, where the activation likely runs them. Returns those registrations by position, as bits.
[[gnu::always_inline]] inline std::uint8_t prefetch_activation_contents(
    std::span<const Character> list, CharId id) {
    if (id >= list.size()) return 0;
    const Character& ch = list[id];
    if (const auto* entry = ch.motion.paths.last_hit_entry()) {
        const Path& path = entry->value;
        if (!path.origin_prepared) {
            __builtin_prefetch(&path.waypoints);
            __builtin_prefetch(reinterpret_cast<const char*>(&path.waypoints + 1) - 1);
            __builtin_prefetch(&path.origin_waypoint);
            __builtin_prefetch(&path.origin_segment);
            __builtin_prefetch(reinterpret_cast<const char*>(&path.origin_segment + 1) - 1);
        }
    }
    if (const auto* entry = ch.animation.scenes.last_hit_entry()) {
        const Scene& scene = entry->value;
        if (!scene.pending_empty()) __builtin_prefetch(scene.frames.data() + scene.played_count);
    }
    if (!prefetch_detail::raises_on_activation(ch)) return 0;
    const std::size_t regs = std::min<std::size_t>(2, ch.event_registrations.size());
    std::uint8_t likely = 0;
    for (std::size_t k = 0; k < regs; ++k) {
        const EventRegistration& reg = ch.event_registrations[k];
        if (!prefetch_detail::may_run(ch, reg)) continue;
        __builtin_prefetch(&reg.actions);
        likely |= static_cast<std::uint8_t>(1u << k);
    }
    return likely;
}

// The actions of those registrations (`likely`, by position, from the stage above) that keep
// theirs apart, once their action lines have arrived.
[[gnu::always_inline]] inline void prefetch_activation_actions(std::span<const Character> list,
                                                               CharId id, std::uint8_t likely) {
    if (id >= list.size()) return;
    const Character& ch = list[id];
    const std::size_t regs = std::min<std::size_t>(2, ch.event_registrations.size());
    for (std::size_t k = 0; k < regs; ++k) {
        const EventRegistration& reg = ch.event_registrations[k];
        if (!(likely & (1u << k)) || reg.actions.capacity() <= 1) continue;
        // Two actions straddle a line of the block: both of the lines, as the run reads both.
        const EventAction* actions = reg.actions.data();
        __builtin_prefetch(actions);
        __builtin_prefetch(reinterpret_cast<const char*>(actions + 2) - 1);
    }
}

// step(id) for every id in order, with the memory of the characters a few places ahead asked
// for first. The step may add characters: the hints look the list up afresh after each.
template <class Step>
void for_each_prefetched(const Terminal& terminal, const std::vector<CharId>& ids, Step&& step) {
    constexpr std::size_t kFar = 16;
    constexpr std::size_t kMid = 8;
    constexpr std::size_t kNear = 4;
    constexpr std::size_t kLast = 2;
    // From the contents stage to the actions stage, by position: the registrations likely run.
    constexpr std::size_t kAhead = 4;
    static_assert(kNear - kLast < kAhead);
    std::array<std::uint8_t, kAhead> likely{};
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i) {
        const std::span<const Character> list(terminal.characters());
        if (i + kFar < n) prefetch_activation_lines(list, ids[i + kFar]);
        if (i + kMid < n) prefetch_activation_blocks(list, ids[i + kMid]);
        if (i + kNear < n)
            likely[(i + kNear) % kAhead] = prefetch_activation_contents(list, ids[i + kNear]);
        if (i + kLast < n && likely[(i + kLast) % kAhead] != 0)
            prefetch_activation_actions(list, ids[i + kLast], likely[(i + kLast) % kAhead]);
        step(ids[i]);
    }
}

// Hints for the per-tick steps of thousands of characters: the tick's own loop, and effects
// that step their characters themselves. They read nothing that a step would not read and
// change nothing. A step walks a chain of separate blocks (the character, its active path and
// scene entries, their segments, waypoints, curves and frames), so each stage asks for the next
// link of a character whose previous link was asked for by the stage before, some steps
// earlier, and so is in cache by now. Only the lines a step reads are asked for: the core drops
// hints once too many are in flight.
namespace step_prefetch {

// The character list as the hints see it, read once per step loop and again after an event
// (only an effect's callbacks add characters, but no pointer into the list is kept across an
// event).
struct CharacterList {
    const Character* first;
    std::size_t size;

    static CharacterList of(const Terminal& terminal) {
        return {terminal.characters().data(), terminal.characters().size()};
    }
};

[[gnu::always_inline]] inline void prefetch_character(const CharacterList& list, CharId id) {
    if (id >= list.size) return;
    const Character& ch = list.first[id];
    __builtin_prefetch(&ch.animation.active_scene);  // with the scene list's entries and last hit
    __builtin_prefetch(&ch.motion.coord);  // with the look, layer, event mask and active path
}

// What the entries stage found of a character, for its later stages.
struct EntriesAhead {
    const OrderedMap<Path>::Entry* path = nullptr;
    const OrderedMap<Scene>::Entry* scene = nullptr;
    // Set by the contents stage for the curve stage: the waypoint that likely ends the curve
    // the step walks, when it lies apart from the entry; or, when it lies in the entry, its
    // control list.
    const Waypoint* curve_end = nullptr;
    const std::vector<Coord>* controls = nullptr;
};

// Of a character with an active path, once the line that says so has arrived: the previous
// position, which a path step reads (a character without an active path stands still but for
// the step after its path ended), and the path list's entries and last hit, which the entries
// stage reads.
[[gnu::always_inline]] inline void prefetch_path_list(const CharacterList& list, CharId id) {
    if (id >= list.size) return;
    const Character& ch = list.first[id];
    if (!ch.motion.active_path) return;
    __builtin_prefetch(&ch.motion.previous_coord);
    __builtin_prefetch(reinterpret_cast<const char*>(&ch.motion.paths + 1) - 1);
}

[[gnu::always_inline]] inline EntriesAhead prefetch_entries(const CharacterList& list, CharId id) {
    EntriesAhead found;
    if (id >= list.size) return found;
    const Character& ch = list.first[id];
    if (ch.motion.active_path) {
        if (const auto* entry = ch.motion.paths.last_hit_entry()) {
            // The key, the counts and distances, the first segment and waypoint, the easing and
            // the origin: the entry's first four lines (see Path).
            prefetch_detail::block<path_layout::kStepBytes>(entry);
            found.path = entry;
        }
    }
    if (ch.animation.active_scene) {
        // The key, the frame list, the play state and the easing's presence: the entry's first
        // line.
        if (const auto* entry = ch.animation.scenes.last_hit_entry()) {
            __builtin_prefetch(entry);
            found.scene = entry;
        }
    }
    return found;
}

// The path's segments and waypoints, once its entry has arrived.
[[gnu::always_inline]] inline void prefetch_path_contents(EntriesAhead& ahead) {
    const auto* entry = ahead.path;
    if (entry == nullptr) return;
    const Path& path = entry->value;
    if (path.segments.size() >= Path::kKeepPassedFrom) {
        // The count of segments passed lies past the lines the entries stage asked for.
        __builtin_prefetch(&path.passed_segments);
        return;
    }
    __builtin_prefetch(path.segments.data());
    __builtin_prefetch(path.waypoints.data());
    // A curve's control points lie two blocks further on (the shared list, then its points),
    // and a step on a curve waits on both. Paths of a waypoint or two are the rule: the curve is
    // mostly the last leg. A lone waypoint lies in the entry, in cache by now.
    const std::size_t count = path.waypoints.size();
    if (count == 1) {
        if (const auto& controls = path.waypoints[0].bezier_control) {
            __builtin_prefetch(controls.get());
            ahead.controls = controls.get();
        }
    } else if (count == 2) {
        const Waypoint* last = path.waypoints.data() + 1;
        __builtin_prefetch(&last->bezier_control);
        ahead.curve_end = last;
    }
}

// The frame the scene shows next (a frame may span two lines), once its entry has arrived.
[[gnu::always_inline]] inline const Frame* prefetch_frame(const Scene& scene) {
    const Frame* frame = scene.frames.data() + scene.played_count;
    __builtin_prefetch(frame);
    __builtin_prefetch(reinterpret_cast<const char*>(frame + 1) - 1);
    return frame;
}

// Whether a scene's steps show the frame its eased progress picks.
[[gnu::always_inline]] inline bool eased(const Scene& scene) {
    return scene.easing && !scene.sync;
}

// An eased scene's progress, on its entry's second line, once the first has arrived: instead of
// the next frame, which an eased step does not show.
[[gnu::always_inline]] inline bool prefetch_eased(const EntriesAhead& ahead) {
    if (!eased(ahead.scene->value)) return false;
    __builtin_prefetch(reinterpret_cast<const char*>(ahead.scene) + 64);
    return true;
}

// The frame that a scene in step with the path shows after the path's step, once both entries
// have arrived: the progress is worked out as that step will make it. An event or an end of the
// path may change it; the hint then misses, which costs only a wait. Returns whether the scene
// is in step with a path, whose steps show no frame in turn.
[[gnu::always_inline]] inline bool prefetch_synced_frame(const EntriesAhead& ahead,
                                                         EaseTable& ease) {
    const Scene& scene = ahead.scene->value;
    if (!scene.sync) return false;
    if (ahead.path == nullptr || scene.pending_empty()) return true;
    const Path& path = ahead.path->value;
    std::int64_t steps = path.steps_taken;
    double travelled = path.distance_travelled;
    if (has_steps_left(path)) {
        steps += 1;
        travelled = distance_after(path, steps, ease);
    }
    const std::size_t k = scene.synced_frame(
        synced_progress(*scene.sync, steps, path.total_steps, path.total_distance, travelled));
    if (k < scene.frames.size()) __builtin_prefetch(&scene.frames.data()[k].visual);
    return true;
}

// The frame an eased scene's step shows, once its progress has arrived. Evenly timed scenes
// only (nearly all): the others would make their tick table here.
[[gnu::always_inline]] inline void prefetch_eased_frame(const EntriesAhead& ahead,
                                                        EaseTable& ease) {
    if (ahead.scene == nullptr || !eased(ahead.scene->value)) return;
    const Scene& scene = ahead.scene->value;
    if (scene.even_duration == 0 || scene.total_ticks == 0) return;
    const std::uint64_t k = scene.eased_tick(ease) / scene.even_duration;
    if (k < scene.frames.size()) __builtin_prefetch(&scene.frames.data()[k].visual);
}

// The next link of a curve's control points, once the contents stage's hint has arrived: the
// points themselves, or the shared list of a waypoint kept apart. For a path that keeps the count
// of segments passed, the segment and waypoints that count points at.
[[gnu::always_inline]] inline void prefetch_curve(const EntriesAhead& ahead) {
    // Both curve links are set only with a path entry: a scene-only step returns at once.
    if (ahead.path == nullptr) return;
    if (ahead.controls != nullptr) {
        __builtin_prefetch(ahead.controls->data());
    } else if (ahead.curve_end != nullptr) {
        if (const auto& controls = ahead.curve_end->bezier_control)
            __builtin_prefetch(controls.get());
    } else if (ahead.path->value.segments.size() >= Path::kKeepPassedFrom) {
        // Past the origin leg, segment k runs from waypoint k - 1 to k.
        const Path& path = ahead.path->value;
        const std::size_t k = std::min<std::size_t>(path.passed_segments, path.segments.size() - 1);
        const Segment* seg = path.segments.data() + k;
        __builtin_prefetch(seg);
        __builtin_prefetch(reinterpret_cast<const char*>(seg + 1) - 1);
        prefetch_detail::block<2 * sizeof(Waypoint)>(path.waypoints.data() + (k == 0 ? 0 : k - 1));
    }
}

}  // namespace step_prefetch

// step(id) for every id in order, for a loop that steps the paths and scenes of the characters
// itself, with the stages above run a few places ahead. The step may add characters, which
// moves the list: the hints look it up afresh before each. What the entries stage found lies in
// the path and scene lists, which a step changes only for its own character, or an effect's
// callback run by an event for any: found entries are forgotten after a callback.
template <class Step>
void for_each_step_prefetched(const EngineCtx& ctx, const std::vector<CharId>& ids, Step&& step) {
    using namespace step_prefetch;
    constexpr std::size_t kFar = 24;
    constexpr std::size_t kList = 19;
    constexpr std::size_t kMid = 14;
    constexpr std::size_t kNear = 6;
    constexpr std::size_t kLast = 3;
    constexpr std::size_t kAhead = 16;
    static_assert(kMid - kLast < kAhead && kLast < kNear && (kAhead & (kAhead - 1)) == 0);
    std::array<EntriesAhead, kAhead> ahead{};
    std::uint64_t callbacks_seen = ctx.event_callbacks;
    const std::size_t n = ids.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (ctx.event_callbacks != callbacks_seen) [[unlikely]] {
            ahead.fill(EntriesAhead{});
            callbacks_seen = ctx.event_callbacks;
        }
        const CharacterList list = CharacterList::of(ctx.terminal);
        if (i + kFar < n) prefetch_character(list, ids[i + kFar]);
        if (i + kList < n) prefetch_path_list(list, ids[i + kList]);
        if (i + kMid < n) ahead[(i + kMid) % kAhead] = prefetch_entries(list, ids[i + kMid]);
        if (i + kNear < n) {
            EntriesAhead& at = ahead[(i + kNear) % kAhead];
            prefetch_path_contents(at);
            if (at.scene != nullptr) prefetch_frame(at.scene->value);
        }
        if (i + kLast < n) prefetch_curve(ahead[(i + kLast) % kAhead]);
        step(ids[i]);
    }
}

// Hints for dropping a list of characters from its back, called before the character at `i`
// goes (the last of those left). A character's destruction reads its own lines, then the blocks
// it owns (scene entries, registrations, path entries), then each scene's frame list, whose
// block the allocator reads as it takes it back: one link after another, for hundreds of
// thousands of blocks when a run on a large canvas ends. These ask for each link a few
// characters ahead of its turn.
[[gnu::always_inline]] inline void prefetch_drop(std::span<const Character> list, std::size_t i) {
    using namespace prefetch_detail;
    constexpr std::size_t kOwnLines = 6, kOwnedBlocks = 3, kFrameLists = 1;
    constexpr std::size_t kCap = 768;  // of each list: the entries of three scenes
    if (i >= list.size()) return;
    if (i >= kOwnLines) block<sizeof(Character)>(&list[i - kOwnLines]);
    if (i >= kOwnedBlocks) {
        const Character& ch = list[i - kOwnedBlocks];
        const auto& scenes = ch.animation.scenes;
        if (!scenes.empty())
            lines(&*scenes.begin(), std::min(kCap, scenes.size() * sizeof(*scenes.begin())));
        const auto& paths = ch.motion.paths;
        if (!paths.empty())
            lines(&*paths.begin(), std::min(kCap, paths.size() * sizeof(*paths.begin())));
        if (!ch.event_registrations.empty())
            lines(ch.event_registrations.data(),
                  std::min(kCap, ch.event_registrations.size() * sizeof(EventRegistration)));
    }
    if (i >= kFrameLists) {
        std::size_t n = 0;
        for (const auto& entry : list[i - kFrameLists].animation.scenes) {
            if (++n > 3) break;
            // The allocator's word before the block.
            if (!entry.value.frames.empty())
                __builtin_prefetch(reinterpret_cast<const char*>(entry.value.frames.data()) - 16);
        }
    }
}

}  // namespace rilk
