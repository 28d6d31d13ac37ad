#pragma once
// The context of one effect run: its random generator, terminal, active set and clock.
#include <chrono>
#include <string_view>
#include <vector>

#include "engine/active_characters.hpp"
#include "engine/character_id.hpp"
#include "engine/input.hpp"
#include "engine/terminal.hpp"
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
    // ---- end of scenes, paths, events, tick ----

  private:
    EngineCtx(Rng&& rng, Terminal&& terminal, Clock clock);
};

}  // namespace rilk
