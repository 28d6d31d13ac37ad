#pragma once
// errorcorrect: the text stands in its final colours except for pairs of characters that traded
// places and show the error colour; pair after pair flashes, rises into a block, travels home,
// falls back and fades into its final colour.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/character.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"
#include "utils/result.hpp"
#include "utils/shared_id.hpp"

namespace rilk {

struct ErrorCorrectConfig {
    double error_pairs = 0.0;
    std::int64_t swap_delay = 0;
    Color error_color;
    Color correct_color;
    double movement_speed = 0.0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<ErrorCorrectConfig> from_matches(ArgMatches& matches);
};

class ErrorCorrect : public Effect {
  public:
    explicit ErrorCorrect(ErrorCorrectConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    // The scene fading `id` from the correct colour into its own input colours (dynamic
    // handling); its id.
    static Result<SharedId> input_color_scene(const ErrorCorrectConfig& config, Terminal& terminal,
                                              CharId id);
    // The recorded final foreground of `id`; a missing entry or foreground stops the program.
    static const Color& mapped_fg_color(const FinalColorMap& final_colors, CharId id);

    const ErrorCorrectConfig& config() const { return config_; }
    // Pairs not yet started, in draw order.
    const std::deque<std::pair<CharId, CharId>>& swap_pairs() const { return swap_pairs_; }

  private:
    Result<void> set_up_displaced(EngineCtx& ctx, CharId id, const Gradient& error_gradient);

    ErrorCorrectConfig config_;
    std::deque<std::pair<CharId, CharId>> swap_pairs_;
    FinalColorMap final_colors_;
    std::int64_t swap_countdown_ = 0;
    // Ticks a text without pairs still stands before the run ends.
    std::int64_t hold_ticks_ = 0;
};

}  // namespace rilk
