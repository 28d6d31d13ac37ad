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
    bool has_colors = false;
    for (const CharId id : terminal.value().input_ids) {
        const Animation& a = terminal.value().character(id).animation;
        if (a.input_fg || a.input_bg) {
            has_colors = true;
            break;
        }
    }
    EngineCtx ctx(std::move(rng), std::move(terminal).value(), clock);
    ctx.input_has_colors = has_colors;
    return ctx;
}

}  // namespace rilk
