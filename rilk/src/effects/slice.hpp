#pragma once
// slice: the text is cut in half along its middle row, middle column or the middle of its
// diagonals; the halves wait just outside opposite edges of the canvas and every character
// travels home along an eased path, all from the first tick, already in its final look.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

// Only these three are accepted when options are read.
enum class SliceDirection : std::uint8_t { Vertical = 0, Horizontal = 1, Diagonal = 2 };

Parsed<SliceDirection> parse_slice_direction(std::string_view text);

struct SliceConfig {
    SliceDirection slice_direction = SliceDirection::Vertical;
    double movement_speed = 0.0;
    Easing movement_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<SliceConfig> from_matches(ArgMatches& matches);
};

class Slice : public Effect {
  public:
    explicit Slice(SliceConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    // Build doubles movement_speed for horizontal slices.
    const SliceConfig& config() const { return config_; }

  private:
    // Places the character at `start` and starts its path home.
    Result<void> send_home(EngineCtx& ctx, CharId id, Coord start);

    SliceConfig config_;
};

}  // namespace rilk
