#pragma once
// expand: every character starts on the centre cell of the canvas and travels home, its colour
// running from the first colour of the final gradient to its own as it goes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct ExpandConfig {
    Easing expand_easing;
    double movement_speed = 0.0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<ExpandConfig> from_matches(ArgMatches& matches);
};

class Expand : public Effect {
  public:
    explicit Expand(ExpandConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const ExpandConfig& config() const { return config_; }
    const FinalColorMap& final_colors() const { return final_colors_; }

  private:
    ExpandConfig config_;
    FinalColorMap final_colors_;
};

}  // namespace rilk
