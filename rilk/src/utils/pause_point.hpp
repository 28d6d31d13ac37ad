#pragma once
// Builds of large canvases run for tens or hundreds of milliseconds. A host that wants to
// spread one over several frames runs it on a stack of its own and installs a handler here for
// the time that stack runs; the engine calls `pause_point()` between units of build work, at
// places where it holds no per-thread table, and the handler may switch back to the host.
// Without a handler (the default) a pause point is a load and a branch.

#include <cstddef>

namespace rilk {

using PauseHandler = void (*)(void* arg);

struct PauseSlot {
    PauseHandler handler = nullptr;
    void* arg = nullptr;
};

inline thread_local PauseSlot pause_slot;

inline void pause_point() {
    const PauseSlot& slot = pause_slot;
    if (slot.handler != nullptr) slot.handler(slot.arg);
}

// Steps of a light pass over many entries (characters, records, code points) between pause
// points: a build over a large canvas or a long text makes tens of thousands of them.
inline constexpr std::size_t kPauseStride = 4096;

// A pause point at every `stride`-th step `i` of such a pass (a heavier step, a shorter stride).
inline void pause_every(std::size_t i, std::size_t stride = kPauseStride) {
    if (i % stride == stride - 1) pause_point();
}

}  // namespace rilk
