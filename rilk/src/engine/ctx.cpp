/*
 * Reads a run's time from its clock and assembles the run's context, which takes over the
 * generator and the terminal built from the text.
 */
#include "engine/ctx.hpp"

namespace rilk {

double Clock::run_time() const {
    if (form == Form::Virtual) return elapsed;
    const auto now = MonoClock::now();
    if (now < start) return 0.0;
    return std::chrono::duration<double>(now - start).count();
}

EngineCtx::EngineCtx(Rng&& r, Terminal&& t, Clock c)
    : rng(std::move(r)), terminal(std::move(t)), clock(c) {}

InputResult<EngineCtx> EngineCtx::create(std::string_view input_text, const TerminalConfig& config,
                                         Rng rng, Clock clock) {
    auto terminal = Terminal::create(input_text, config);
    if (!terminal) return terminal.error();
    // Read before the next line moves the terminal out of the result.
    const bool has_colors = terminal.value().input_has_colors;
    EngineCtx ctx(std::move(rng), std::move(terminal).value(), clock);
    ctx.input_has_colors = has_colors;
    return ctx;
}

}  // namespace rilk
