#pragma once
// waves: one group of characters a tick (by default column after column) appears and plays a
// wave of rising and falling symbols along the wave gradient, then fades from the wave's last
// colour into its final colour.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "engine/selection.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

// The wave directions: the column and row orders and the two ring orders, matched exactly.
Parsed<CharacterGroup> parse_wave_direction(std::string_view text);

struct WavesConfig {
    std::vector<std::string> wave_symbols;
    std::vector<Color> wave_gradient_stops;
    std::vector<std::int64_t> wave_gradient_steps;
    std::int64_t wave_count = 0;
    std::int64_t wave_length = 0;
    CharacterGroup wave_direction = CharacterGroup::column_left_to_right;
    Easing wave_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Diagonal;

    static Command add_options(Command subcommand);
    static ArgResult<WavesConfig> from_matches(ArgMatches& matches);
};

class Waves : public Effect {
  public:
    explicit Waves(WavesConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const WavesConfig& config() const { return config_; }
    std::size_t pending_group_count() const { return groups_.size() - next_group_; }
    const FinalColorMap& final_colors() const { return final_colors_; }

  private:
    WavesConfig config_;
    // Groups in release order; those before next_group_ have been released.
    std::vector<std::vector<CharId>> groups_;
    std::size_t next_group_ = 0;
    FinalColorMap final_colors_;
};

}  // namespace rilk
