// One tick of the active characters, and the clock that follows it.
#include <utility>

#include "engine/ctx.hpp"
#include "engine/prefetch.hpp"
#include "utils/invariant.hpp"

namespace rilk {

namespace {

// Hints only: they read nothing that a step would not read and change nothing. A step walks a
// chain of separate blocks (the character, its active path and scene entries, their segments,
// waypoints and frames), so each stage asks for the next link of a character whose previous
// link was asked for by the stage before, some steps earlier, and so is in cache by now. Only
// the lines a step reads are asked for: the core drops hints once too many are in flight.
// They are forced inline: g++ takes a function of nothing but loads and prefetches for one
// without effects, and drops its calls.
[[gnu::always_inline]] inline void prefetch_character(const Terminal& terminal, CharId id) {
    if (id >= terminal.characters().size()) return;
    const Character& ch = terminal.characters()[id];
    __builtin_prefetch(&ch.animation.active_scene);  // with the scene list's entries and last hit
    __builtin_prefetch(&ch.motion.coord);  // with the look, layer, event mask and active path
    __builtin_prefetch(&ch.motion.previous_coord, 1);  // written by every step
}

[[gnu::always_inline]] inline void prefetch_entries(const Terminal& terminal, CharId id) {
    if (id >= terminal.characters().size()) return;
    const Character& ch = terminal.characters()[id];
    if (ch.motion.active_path) {
        __builtin_prefetch(reinterpret_cast<const char*>(&ch.motion.paths + 1) - 1);
        if (const auto* entry = last_hit_entry(ch.motion.paths)) {
            // The key, the counts and distances, the first segment.
            __builtin_prefetch(entry);
            __builtin_prefetch(&entry->value.segments);
        }
    }
    if (ch.animation.active_scene) {
        // The key, the frame list, the play state and the easing's presence: the first bytes of
        // the entry, on one line or two.
        if (const auto* entry = last_hit_entry(ch.animation.scenes)) {
            __builtin_prefetch(entry);
            __builtin_prefetch(&entry->value.easing);
        }
    }
}

[[gnu::always_inline]] inline void prefetch_contents(const Terminal& terminal, CharId id) {
    if (id >= terminal.characters().size()) return;
    const Character& ch = terminal.characters()[id];
    if (ch.motion.active_path) {
        if (const auto* entry = last_hit_entry(ch.motion.paths)) {
            __builtin_prefetch(entry->value.segments.data());
            __builtin_prefetch(entry->value.waypoints.data());
        }
    }
    if (ch.animation.active_scene) {
        if (const auto* entry = last_hit_entry(ch.animation.scenes)) {
            // A frame may span two lines.
            const Frame* frame = entry->value.frames.data() + entry->value.played_count;
            __builtin_prefetch(frame);
            __builtin_prefetch(reinterpret_cast<const char*>(frame + 1) - 1);
        }
    }
}

}  // namespace

void EngineCtx::update(CallbackReceiver& fx) {
    // The snapshot is the tick's work list: callbacks may change `active` while it runs.
    std::vector<CharId> work = std::move(scratch_ids);
    work.clear();
    active.append_to(work);
    std::vector<std::uint8_t> keep = std::move(scratch_keep);
    keep.resize(work.size());

    // Whether a member stays: it moves, or plays a scene that neither loops nor has ended.
    auto stays = [this](CharId id) -> bool {
        Character& ch = terminal.character(id);
        Motion& motion = ch.motion;
        if (motion.active_path) {
            if (find_by_id(motion.paths, *motion.active_path) != nullptr) return true;
            // An id that names no path (the path was removed, or a reused particle lost its
            // paths) would keep the character, and so the effect, alive for ever.
            motion.active_path.reset();
        }
        return !ch.animation.active_scene_complete();
    };

    // The same judgement made right after a step, without side effects or stops: 1 stays,
    // 0 leaves, 2 is left to the removal pass (a stale id, a missing scene).
    auto judge_now = [this](CharId id) -> std::uint8_t {
        Character& ch = terminal.character(id);
        if (ch.motion.active_path)
            return find_by_id(ch.motion.paths, *ch.motion.active_path) != nullptr ? 1 : 2;
        const Animation& anim = ch.animation;
        if (!anim.active_scene) return 0;
        const Scene* scene = find_by_id(ch.animation.scenes, *anim.active_scene);
        if (scene == nullptr) return 2;
        return !scene->pending_empty() && !scene->looping ? 1 : 0;
    };

    // Characters are large and their paths and scenes live apart; ask for the memory of the
    // characters a few places ahead so the steps do not wait on it.
    constexpr std::size_t kFar = 24;
    constexpr std::size_t kMid = 14;
    constexpr std::size_t kNear = 6;
    const std::size_t n = work.size();
    const std::uint64_t runs_before = event_runs;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kFar < n) prefetch_character(terminal, work[i + kFar]);
        if (i + kMid < n) prefetch_entries(terminal, work[i + kMid]);
        if (i + kNear < n) prefetch_contents(terminal, work[i + kNear]);
        const CharId id = work[i];
        path_step(fx, id);
        scene_step(fx, id);
        // Judged now, while the character is in cache; good for the removal pass only if no
        // event action ran (then nothing but this step touched the character or the set).
        keep[i] = judge_now(id);
    }

    if (event_runs == runs_before) {
        std::size_t pos = 0;
        active.retain([&](CharId id) {
            if (pos < n && work[pos] == id) {
                const std::uint8_t judged = keep[pos++];
                if (judged != 2) return judged == 1;
            }
            return stays(id);
        });
    } else {
        active.retain(stays);
    }
    work.clear();
    scratch_ids = std::move(work);
    scratch_keep = std::move(keep);
}

void EngineCtx::advance_clock() {
    if (clock.is_virtual()) {
        clock.elapsed += clock.step;
    } else if (terminal.frame_rate != 0) {
        terminal.pace_frame();
    }
}

}  // namespace rilk
