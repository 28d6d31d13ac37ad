// One tick of the active characters, and the clock that follows it.
#include <utility>

#include "engine/ctx.hpp"
#include "utils/invariant.hpp"

namespace rilk {

void EngineCtx::update(CallbackReceiver& fx) {
    // The snapshot is the tick's work list: callbacks may change `active` while it runs.
    std::vector<CharId> work = std::move(scratch_ids);
    work.clear();
    active.append_to(work);
    for (const CharId id : work) {
        path_step(fx, id);
        scene_step(fx, id);
    }
    work.clear();
    scratch_ids = std::move(work);

    active.retain([this](CharId id) {
        Character& ch = terminal.character(id);
        Motion& motion = ch.motion;
        if (motion.active_path) {
            if (motion.paths.get(*motion.active_path) != nullptr) return true;
            // An id that names no path (the path was removed, or a reused particle lost its
            // paths) would keep the character, and so the effect, alive for ever.
            motion.active_path.reset();
        }
        return !ch.animation.active_scene_complete();
    });
}

void EngineCtx::advance_clock() {
    if (clock.is_virtual()) {
        clock.elapsed += clock.step;
    } else if (terminal.frame_rate != 0) {
        terminal.pace_frame();
    }
}

}  // namespace rilk
