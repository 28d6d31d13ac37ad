#pragma once
// bouncyballs: every character becomes a ball dropped from on or above the top row of the
// canvas, row by row from the bottom of the text, in bursts of two to six every ball_delay + 1
// ticks; on landing it turns into its own symbol and fades from the ball colour to its final one.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct BouncyBallsConfig {
    std::vector<Color> ball_colors;
    std::vector<std::string> ball_symbols;
    std::int64_t ball_delay = 0;
    double movement_speed = 0.0;
    Easing movement_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<BouncyBallsConfig> from_matches(ArgMatches& matches);
};

class BouncyBalls : public Effect {
  public:
    explicit BouncyBalls(BouncyBallsConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const BouncyBallsConfig& config() const { return config_; }
    const std::vector<CharId>& pending() const { return pending_; }
    const std::map<std::int64_t, std::vector<CharId>>& row_groups() const { return row_groups_; }
    // Each character's final foreground; left empty under "dynamic" colour handling.
    const FinalColorMap& final_colors() const { return final_colors_; }
    std::int64_t delay_counter() const { return delay_counter_; }

  private:
    BouncyBallsConfig config_;
    std::vector<CharId> pending_;
    FinalColorMap final_colors_;
    std::map<std::int64_t, std::vector<CharId>> row_groups_;
    std::int64_t delay_counter_ = 0;
};

}  // namespace rilk
