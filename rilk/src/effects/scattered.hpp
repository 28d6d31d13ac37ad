#pragma once
// scattered: the characters start at random cells of the canvas, the picture holds still for a
// moment, then all of them travel home while their colour runs to their final one.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct ScatteredConfig {
    double movement_speed = 0.0;
    Easing movement_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<ScatteredConfig> from_matches(ArgMatches& matches);
};

class Scattered : public Effect {
  public:
    // Ticks the scattered picture is shown before anything moves.
    static constexpr std::int64_t kHoldTicks = 25;

    explicit Scattered(ScatteredConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const ScatteredConfig& config() const { return config_; }
    std::int64_t hold_ticks() const { return hold_ticks_; }

  private:
    ScatteredConfig config_;
    std::int64_t hold_ticks_ = 0;
};

}  // namespace rilk
