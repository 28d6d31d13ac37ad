#pragma once
// pour: the text is poured in from one edge, row by row or column by column, the farthest
// group first; inside a group the characters come in batches, a fixed number of ticks apart,
// each group from the other end than the last. Every character starts on the entry edge and
// moves home at a speed of its own, fading from the starting colour to its final colour.
#include <cstdint>
#include <deque>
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

// The direction the characters travel in.
enum class PourDirection : std::uint8_t { Up = 0, Down = 1, Left = 2, Right = 3 };

// "up", "down", "left" or "right", case-sensitive.
Parsed<PourDirection> parse_pour_direction(std::string_view text);

struct PourConfig {
    PourDirection pour_direction = PourDirection::Down;
    std::int64_t pour_speed = 1;
    FloatRange movement_speed_range;
    std::int64_t gap = 0;
    Color starting_color;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;
    Easing movement_easing;

    static Command add_options(Command subcommand);
    static ArgResult<PourConfig> from_matches(ArgMatches& matches);
};

class Pour : public Effect {
  public:
    using Group = std::deque<CharId>;

    explicit Pour(PourConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const PourConfig& config() const { return config_; }
    // Groups not yet poured, the next first, each in its release order.
    const std::deque<Group>& pending_groups() const { return pending_groups_; }
    // What is left of the group being poured.
    const Group& current_group() const { return current_group_; }

  private:
    PourConfig config_;
    std::deque<Group> pending_groups_;
    Group current_group_;
    FinalColorMap final_colors_;
    std::int64_t gap_countdown_ = 0;
};

}  // namespace rilk
