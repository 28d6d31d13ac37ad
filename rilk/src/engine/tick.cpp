// One tick of the active characters, and the clock that follows it.
#include <utility>

#include "engine/ctx.hpp"
#include "utils/invariant.hpp"

namespace rilk {

namespace {

template <class T>
void prefetch_object(const T* p) {
    const char* bytes = reinterpret_cast<const char*>(p);
    for (std::size_t off = 0; off < sizeof(T); off += 64) __builtin_prefetch(bytes + off);
}

// Hints only: they read nothing that a step would not read and change nothing. The far one
// asks for the character, the near one (by then the character is in cache) for its active path
// and scene, which live apart from it.
void prefetch_far(const Terminal& terminal, CharId id) {
    if (id >= terminal.characters.size()) return;
    const Character& ch = terminal.characters[id];
    __builtin_prefetch(&ch.motion);
    __builtin_prefetch(&ch.motion.active_path);
    __builtin_prefetch(&ch.animation);
    __builtin_prefetch(&ch.animation.active_scene);
    __builtin_prefetch(&ch.event_kind_mask);
}

void prefetch_near(const Terminal& terminal, CharId id) {
    if (id >= terminal.characters.size()) return;
    const Character& ch = terminal.characters[id];
    if (const auto hit = ch.motion.paths.last_hit(); hit && *hit < ch.motion.paths.size()) {
        const Path& path = (ch.motion.paths.begin() + static_cast<std::ptrdiff_t>(*hit))->value;
        prefetch_object(&path);
        __builtin_prefetch(path.segments.data());
        __builtin_prefetch(path.waypoints.data());
    }
    if (const auto hit = ch.animation.scenes.last_hit(); hit && *hit < ch.animation.scenes.size()) {
        const Scene& scene =
            (ch.animation.scenes.begin() + static_cast<std::ptrdiff_t>(*hit))->value;
        prefetch_object(&scene);
        __builtin_prefetch(scene.frames.data() + scene.played_count);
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
        Character& ch = stepped(id);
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
        Character& ch = stepped(id);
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
    constexpr std::size_t kFar = 16;
    constexpr std::size_t kNear = 8;
    const std::size_t n = work.size();
    const std::uint64_t runs_before = event_runs;
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kFar < n) prefetch_far(terminal, work[i + kFar]);
        if (i + kNear < n) prefetch_near(terminal, work[i + kNear]);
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
