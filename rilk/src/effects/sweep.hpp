#pragma once
// sweep: a first eased sweep uncovers the whole canvas (text and the blank cells around it) in
// flickering greys and leaves the text grey; a second sweep flickers it through colours of the
// final gradient and leaves every character in its final colour.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "engine/selection.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct SweepConfig {
    std::vector<std::string> sweep_symbols;
    CharacterGroup first_sweep_direction = CharacterGroup::column_right_to_left;
    CharacterGroup second_sweep_direction = CharacterGroup::column_left_to_right;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<SweepConfig> from_matches(ArgMatches& matches);
};

class Sweep : public Effect {
  public:
    using Group = std::vector<CharId>;
    static constexpr std::int64_t kTotalSteps = 100;
    // Ticks each sweep symbol is shown; the closing look is shown for one tick.
    static constexpr std::int64_t kSymbolTicks = 5;

    explicit Sweep(SweepConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const SweepConfig& config() const { return config_; }
    const std::optional<EasedStepper<Group>>& stepper() const { return stepper_; }
    const std::vector<Color>& color_pool() const { return color_pool_; }
    const FinalColorMap& final_colors() const { return final_colors_; }
    bool first_pass() const { return first_pass_; }
    bool sweep_done() const { return sweep_done_; }

  private:
    SweepConfig config_;
    std::optional<EasedStepper<Group>> stepper_;
    std::vector<Color> color_pool_;
    std::vector<Group> second_groups_;
    FinalColorMap final_colors_;
    bool sweep_done_ = false;
    bool first_pass_ = true;
};

}  // namespace rilk
