#pragma once
// bubbles: the text, bottom row first, is cut into bubbles of up to twenty characters that float
// down from above the canvas as rings around an invisible anchor; a bubble pops on reaching its
// pop row (or by chance), its characters burst outwards in the pop colour and travel home,
// blending into their final colours.
#include <cstdint>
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

enum class PopCondition : std::uint8_t { Row = 0, Bottom = 1, Anywhere = 2 };

// "row", "bottom" or "anywhere", byte for byte.
Parsed<PopCondition> parse_pop_condition(std::string_view text);

struct BubblesConfig {
    bool rainbow = false;
    std::vector<Color> bubble_colors;
    Color pop_color;
    double bubble_speed = 0.0;
    std::int64_t bubble_delay = 0;
    PopCondition pop_condition = PopCondition::Row;
    // Read and kept, but the paths use fixed easings.
    Easing movement_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<BubblesConfig> from_matches(ArgMatches& matches);
};

struct Bubble {
    std::vector<CharId> members;
    std::int64_t radius = 1;
    std::int64_t pop_row = 1;
    CharId anchor = 0;
    bool popped = false;

    // Puts the members on the ring around the anchor and notes whether the bubble pops.
    void update(PopCondition condition, EngineCtx& ctx);
};

class Bubbles : public Effect {
  public:
    explicit Bubbles(BubblesConfig config);

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const BubblesConfig& config() const { return config_; }
    const std::vector<Bubble>& pending() const { return pending_; }
    const std::vector<Bubble>& floating() const { return floating_; }
    const Gradient& rainbow_gradient() const { return rainbow_gradient_; }
    // Each input character's final colour, looked up by id.
    const FinalColorMap& final_colors() const { return final_colors_; }
    std::int64_t release_counter() const { return release_counter_; }

  private:
    Result<void> prepare_character(EngineCtx& ctx, CharId id, const Color& final_color);
    Result<void> make_bubble(EngineCtx& ctx, std::vector<CharId> members);
    void burst(EngineCtx& ctx, const Bubble& bubble);

    BubblesConfig config_;
    std::vector<Bubble> pending_;
    std::vector<Bubble> floating_;
    Gradient rainbow_gradient_;
    FinalColorMap final_colors_;
    std::int64_t release_counter_ = 0;
};

}  // namespace rilk
