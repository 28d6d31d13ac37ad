#pragma once
// The interface every running effect presents to the host and to the engine.
#include <optional>
#include <string>

#include "engine/ctx.hpp"
#include "engine/events.hpp"
#include "engine/input.hpp"

namespace rilk {

// Built once with build(), then asked for one frame per tick until next_frame() gives nothing.
// The engine reaches on_callback() (inherited from CallbackReceiver) from inside its operations.
class Effect : public CallbackReceiver {
  public:
    ~Effect() override = default;

    // Sets up gradients, scenes, paths and events; nothing on success.
    virtual std::optional<InputError> build(EngineCtx& ctx) = 0;

    // The frame text of this tick, or nothing once the effect has finished.
    virtual std::optional<std::string> next_frame(EngineCtx& ctx) = 0;
};

}  // namespace rilk
