/*
 * Supplies a small but complete effect together with its options and a table that contains it. The
 * options are declared on a Command under fixed names, read back under the same names into a
 * config, and the config is handed to the effect, which is built once and then asked for frames
 * until it returns none. Declaring and reading are tied together only by the option names, so a
 * name changed in one place must be changed in the other.
 */
#pragma once
// An effect that exists only for the tests: it shows one input character per tick and ends when
// all are shown. It follows the same pattern as a real effect so it can ride the whole road.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/effect_table.hpp"
#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "engine/effect.hpp"

namespace rilk::testing_effect {

// constinit makes the compiler reject any initialisation at run time, so these defaults are ready
// whatever order other static objects start in.
inline constinit LazyDefault kRevealPerTick{1};
inline constinit LazyDefault kMovementSpeed{0.25};

// The member initialisers are not the option defaults: reveal_per_tick starts at 0 here, while its
// option takes the text of kRevealPerTick. A config made by hand needs a positive count, because
// with 0 next_frame would show nothing and never reach its end.
struct RevealConfig {
    std::int64_t reveal_per_tick = 0;
    double movement_speed = 0.0;
    std::vector<std::string> symbols;
    bool reverse = false;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    // The command is taken and returned by value, so the caller has to go on with the returned
    // one.
    static Command add_options(Command cmd) {
        cmd.group("RevealConfig");
        cmd.arg(Arg::single("reveal_per_tick", kinds::positive_int())
                    .help("Characters shown per tick")
                    .default_value(kRevealPerTick.text()));
        cmd.arg(Arg::single("movement_speed", kinds::positive_float())
                    .help("Speed")
                    .default_value(kMovementSpeed.text()));
        cmd.arg(Arg::list("symbols", kinds::symbol()).help("Symbols").default_values({"*", "+"}));
        cmd.arg(Arg::flag("reverse").help("Reverse"));
        cmd.arg(Arg::list("final_gradient_stops", kinds::color())
                    .help("Stops")
                    .default_values({"8A008A", "00D1FF", "FFFFFF"}));
        cmd.arg(Arg::list("final_gradient_steps", kinds::gradient_steps())
                    .help("Steps")
                    .default_value("12"));
        cmd.arg(Arg::single("final_gradient_direction", kinds::gradient_direction())
                    .help("Direction")
                    .default_value("vertical"));
        return cmd;
    }

    static ArgResult<RevealConfig> from_matches(ArgMatches& m) {
        OptionReader read(m);
        // Braced initialisers run from first to last, so every option has been read before finish
        // is called. An absent gradient list turns into an empty vector.
        RevealConfig config{
            .reveal_per_tick = read.one<std::int64_t>("reveal_per_tick"),
            .movement_speed = read.one<double>("movement_speed"),
            .symbols = read.many<std::string>("symbols"),
            .reverse = read.flag("reverse"),
            .final_gradient_stops = unwrap_final_gradient_stops(take_final_gradient_stops(m))
                                        .value_or(std::vector<Color>{}),
            .final_gradient_steps = unwrap_final_gradient_steps(take_final_gradient_steps(m))
                                        .value_or(std::vector<std::int64_t>{}),
            .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
        };
        return read.finish(std::move(config));
    }
};

class Reveal : public Effect {
  public:
    explicit Reveal(RevealConfig config) : config_(std::move(config)) {}

    // Has to run before the first frame: until the input ids are copied here, pending_ is empty
    // and next_frame would report the end at once. Returning nullopt means no error.
    std::optional<InputError> build(EngineCtx& ctx) override {
        pending_ = ctx.terminal.input_ids;
        built_ = true;
        return std::nullopt;
    }

    // With three characters and two per tick, the first call shows two, the second shows one and
    // the third returns nullopt without advancing the clock.
    std::optional<std::string> next_frame(EngineCtx& ctx) override {
        if (pending_.empty()) return std::nullopt;
        // The second condition stops a tick whose share is larger than what is left from calling
        // front() on an empty vector.
        for (std::int64_t i = 0; i < config_.reveal_per_tick && !pending_.empty(); ++i) {
            ctx.terminal.set_visible(pending_.front(), true);
            pending_.erase(pending_.begin());
        }
        ctx.advance_clock();
        return ctx.terminal.render_frame();
    }

    const RevealConfig& config() const { return config_; }
    bool built() const { return built_; }

  private:
    RevealConfig config_;
    std::vector<CharId> pending_;
    bool built_ = false;
};

// The standard table with the test effect in the row of `kind`.
inline EffectTable table_with_reveal(EffectKind kind) {
    // Only the row of the given kind is replaced, and the ops are handed over by address.
    return EffectTable::standard().with_ops(kind, &kEffectOps<RevealConfig, Reveal>);
}

}  // namespace rilk::testing_effect
