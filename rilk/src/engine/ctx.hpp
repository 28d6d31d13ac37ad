#pragma once
// The context of one effect run: its random generator, terminal, active set and clock.
#include <chrono>
#include <string_view>
#include <vector>

#include "engine/active_characters.hpp"
#include "engine/character_id.hpp"
#include "engine/input.hpp"
#include "engine/terminal.hpp"
#include "utils/easing.hpp"
#include "utils/rng.hpp"

namespace rilk {

// The run's time: virtual (advanced by a fixed step per tick, so clock-reading effects repeat
// exactly under a seed) or real-time (measured from `start`).
struct Clock {
    enum class Form : std::uint8_t { Virtual, RealTime };
    using MonoClock = std::chrono::steady_clock;

    Form form = Form::Virtual;
    double elapsed = 0.0;
    double step = 0.0;              // virtual form only
    MonoClock::time_point start{};  // real-time form only

    static Clock virtual_clock(double elapsed, double step) {
        return Clock{Form::Virtual, elapsed, step, {}};
    }
    static Clock real_time(MonoClock::time_point start, double elapsed = 0.0) {
        return Clock{Form::RealTime, elapsed, 0.0, start};
    }
    bool is_virtual() const noexcept { return form == Form::Virtual; }

    // Seconds of the run: `elapsed` (virtual), or the monotonic time since `start`
    // (real-time, 0 when the clock reads earlier than start).
    double run_time() const;
};

class Effect;

class EngineCtx {
  public:
    Rng rng;
    Terminal terminal;
    ActiveCharacters active;
    std::vector<CharId> scratch_ids;
    Clock clock;
    bool input_has_colors = false;

    // Builds the terminal from the text ("new" in the engine's vocabulary). The terminal's
    // error comes back unchanged; the generator is dropped with a failed call.
    static InputResult<EngineCtx> create(std::string_view input_text, const TerminalConfig& config,
                                         Rng rng, Clock clock);

    EngineCtx(EngineCtx&&) = default;
    EngineCtx& operator=(EngineCtx&&) = default;
    EngineCtx(const EngineCtx&) = delete;
    EngineCtx& operator=(const EngineCtx&) = delete;

    // ---- scenes, paths, events, tick (animation/motion/events/tick .cpp) ----
    // The operations that raise events take the receiver their Callback actions reach
    // (normally the running effect). Events run at once, depth-first, inside the operation:
    // hold no Character& across these calls, the character list may grow.

    // Makes the scene active without rewinding it; fires SceneActivated.
    void activate_scene(CallbackReceiver& fx, CharId id, std::string_view scene_id);
    // The same for an id the caller holds (found by identity, without reading its text). The
    // id is read only before any event runs.
    void activate_scene(CallbackReceiver& fx, CharId id, const SharedId& scene_id);
    // One tick of the character's active scene.
    void scene_step(CallbackReceiver& fx, CharId id);
    // Starts the path from where the character stands; fires PathActivated.
    void activate_path(CallbackReceiver& fx, CharId id, std::string_view path_id);
    // The same for an id the caller holds, read only before any event runs.
    void activate_path(CallbackReceiver& fx, CharId id, const SharedId& path_id);
    // One tick of the character's active path.
    void path_step(CallbackReceiver& fx, CharId id);

    // Checks the ids of target and action against the character's scenes and paths, then
    // registers; nothing is registered when it fails.
    Result<void> register_event(CharId id, EventKind kind, EventTarget target, EventAction action);
    // PathComplete of each path activates the next (and the last the first, with `loop`).
    Result<void> chain_paths(CharId id, const std::vector<SharedId>& path_ids, bool loop);
    // Runs the character's actions registered for (kind, target).
    void handle_event(CallbackReceiver& fx, CharId id, EventKind kind, const EventTarget& target);
    void handle_event(CallbackReceiver& fx, CharId id, EventKind kind, EventTargetRef target);

    // One tick: path step then scene step of every active character (ascending ids, a
    // snapshot), then the removal pass.
    void update(CallbackReceiver& fx);
    // Ends a tick's clock work: the virtual clock advances one step, a real-time one paces.
    void advance_clock();

    // Nesting depth of event handling (guards against self-activating loops).
    std::uint32_t event_depth = 0;
    // Counts the registrations whose actions ran.
    std::uint64_t event_runs = 0;
    // Counts the callbacks that event actions made. The engine's own actions change only the
    // character whose event ran and add no character: a tick in which this stays put changed no
    // character but the one being stepped.
    std::uint64_t event_callbacks = 0;
    // Set by the tick: the characters its callbacks take for writing are logged (see
    // Terminal::touch_log).
    bool log_callback_touches = false;
    // While a scene's end event runs, the id its character held: an activation of that scene
    // takes it over rather than copy the stored key (a copy and a drop cost an atomic count
    // each). Null otherwise.
    SharedId* ended_scene_id = nullptr;
    // Whether the tick grants held steps (see Terminal::held_steps); a run without them steps
    // every frame's ticks one by one, as the reference the tests compare with. Set it before
    // the first tick: a tick without them would not take the steps held already.
    bool hold_steps = true;
    // Per work-list entry: stays in the active set (filled while stepping, storage kept).
    std::vector<std::uint8_t> scratch_keep;
    // The members of a tick with held steps that step in earnest, and their work positions
    // (storage kept).
    std::vector<CharId> scratch_live_ids;
    std::vector<std::uint32_t> scratch_live_at;
    // Eased scenes and eased paths of characters that move together ask the same easing, at
    // a few progress values that come interleaved (a wave's columns each have their own).
    EaseTable scene_ease;
    EaseTable path_ease;

    // ---- end of scenes, paths, events, tick ----

  private:
    EngineCtx(Rng&& rng, Terminal&& terminal, Clock clock);

    // Activation by either kind of key (a text, or a held id found by identity).
    template <class Key>
    void activate_path_by(CallbackReceiver& fx, CharId id, const Key& path_id);
    template <class Key>
    void activate_scene_by(CallbackReceiver& fx, CharId id, const Key& scene_id);
};

}  // namespace rilk
