#pragma once
// wipe: the text is uncovered group by group (columns, rows, diagonals or rings around its
// centre) by an eased progress of 100 steps; each uncovered character fades in from the first
// colour of the final gradient to its own final colour.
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

struct WipeConfig {
    CharacterGroup wipe_direction = CharacterGroup::diagonal_top_left_to_bottom_right;
    std::int64_t wipe_delay = 0;
    Easing wipe_ease;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<WipeConfig> from_matches(ArgMatches& matches);
};

class Wipe : public Effect {
  public:
    using Group = std::vector<CharId>;
    static constexpr std::int64_t kTotalSteps = 100;

    explicit Wipe(WipeConfig config)
        : config_(std::move(config)), delay_countdown_(config_.wipe_delay) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const WipeConfig& config() const { return config_; }
    const std::optional<EasedStepper<Group>>& stepper() const { return stepper_; }

  private:
    void cover(EngineCtx& ctx, std::span<const Group> groups);
    void uncover(EngineCtx& ctx, std::span<const Group> groups);

    WipeConfig config_;
    std::optional<EasedStepper<Group>> stepper_;
    std::int64_t delay_countdown_;
};

}  // namespace rilk
