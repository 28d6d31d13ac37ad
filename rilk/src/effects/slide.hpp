#pragma once
// slide: the text is cut into rows, columns or diagonals; every character waits just outside
// the canvas on the line of its group and slides home, fading in to its final colour. Groups
// start a fixed number of ticks apart and each sends one character per tick.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

enum class SlideGrouping : std::uint8_t { Row = 0, Column = 1, Diagonal = 2 };

// "row", "column" or "diagonal", case-sensitive.
Parsed<SlideGrouping> parse_slide_grouping(std::string_view text);

struct SlideConfig {
    double movement_speed = 0.0;
    SlideGrouping grouping = SlideGrouping::Row;
    std::int64_t gap = 0;
    bool reverse_direction = false;
    bool merge = false;
    Easing movement_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<SlideConfig> from_matches(ArgMatches& matches);
};

class Slide : public Effect {
  public:
    using Group = std::deque<CharId>;

    explicit Slide(SlideConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const SlideConfig& config() const { return config_; }
    // Not yet started, the next first; each in its release order.
    const std::deque<Group>& pending_groups() const { return pending_groups_; }
    // Started and not yet empty; each holds the characters not yet sent.
    const std::vector<Group>& releasing_groups() const { return releasing_groups_; }

  private:
    SlideConfig config_;
    std::deque<Group> pending_groups_;
    std::vector<Group> releasing_groups_;
    FinalColorMap final_colors_;
    std::int64_t gap_counter_ = 0;
};

}  // namespace rilk
