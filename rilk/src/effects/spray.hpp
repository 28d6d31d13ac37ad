#pragma once
// spray: the characters shoot out of one point of the canvas (an edge middle, a corner or the
// centre), a few per tick in random order, each flying straight to its place above the ones that
// have landed while its colour runs from a random colour of the final gradient to its final one.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

enum class SprayPosition : std::uint8_t {
    N = 0,
    NE = 1,
    E = 2,
    SE = 3,
    S = 4,
    SW = 5,
    W = 6,
    NW = 7,
    Center = 8,
};

// The nine names, byte for byte ("center", not "c").
Parsed<SprayPosition> parse_spray_position(std::string_view text);

struct SprayConfig {
    SprayPosition spray_position = SprayPosition::E;
    double spray_volume = 0.0;
    FloatRange movement_speed_range;
    Easing movement_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<SprayConfig> from_matches(ArgMatches& matches);
};

// Where the spray comes from on the canvas.
Coord spray_origin(const Canvas& canvas, SprayPosition position);

class Spray : public Effect {
  public:
    explicit Spray(SprayConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const SprayConfig& config() const { return config_; }
    // Not yet released, released from the back.
    const std::vector<CharId>& pending() const { return pending_; }
    const FinalColorMap& final_colors() const { return final_colors_; }
    // The most characters released in one tick (at least 1).
    std::int64_t volume() const { return volume_; }

  private:
    SprayConfig config_;
    std::vector<CharId> pending_;
    FinalColorMap final_colors_;
    std::int64_t volume_ = 1;
};

}  // namespace rilk
