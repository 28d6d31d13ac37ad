#pragma once
// highlight: the text stands in its final colours while a band of light sweeps over it group by
// group along an in-out-circular curve, each character flaring to a brightened copy of its
// colour and settling back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "engine/effect.hpp"
#include "engine/selection.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct HighlightConfig {
    double highlight_brightness = 0.0;
    CharacterGroup highlight_direction = CharacterGroup::diagonal_bottom_left_to_top_right;
    std::int64_t highlight_width = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<HighlightConfig> from_matches(ArgMatches& matches);
};

class Highlight : public Effect {
  public:
    // Steps the sweep takes over all groups, whatever their number.
    static constexpr std::int64_t kSweepSteps = 100;

    explicit Highlight(HighlightConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const HighlightConfig& config() const { return config_; }
    // The sweep over the direction groups; none before build.
    const std::optional<EasedStepper<std::vector<CharId>>>& stepper() const { return stepper_; }

  private:
    HighlightConfig config_;
    std::optional<EasedStepper<std::vector<CharId>>> stepper_;
};

}  // namespace rilk
