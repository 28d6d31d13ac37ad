#pragma once
// randomsequence: the text appears character by character in a random order, each character
// fading in from the background colour to its final colour.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct RandomSequenceConfig {
    double speed = 0.0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<RandomSequenceConfig> from_matches(ArgMatches& matches);
};

class RandomSequence : public Effect {
  public:
    explicit RandomSequence(RandomSequenceConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const RandomSequenceConfig& config() const { return config_; }
    // Not yet revealed, in shuffled order; revealed from the back.
    const std::vector<CharId>& pending_ids() const { return pending_ids_; }
    std::int64_t reveal_per_tick() const { return reveal_per_tick_; }

  private:
    RandomSequenceConfig config_;
    std::vector<CharId> pending_ids_;
    std::int64_t reveal_per_tick_ = 1;
};

}  // namespace rilk
