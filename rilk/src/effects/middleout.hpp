#pragma once
// middleout: the text starts gathered on the centre cell, spreads along the centre row (or
// column), then every character moves straight home while its colour runs to its final one.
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

// vertical: the first phase lays the text along the centre row; horizontal: the centre column.
enum class ExpandDirection : std::uint8_t { Vertical = 0, Horizontal = 1 };

// "vertical" or "horizontal", exactly.
Parsed<ExpandDirection> parse_expand_direction(std::string_view text);

struct MiddleoutConfig {
    Color starting_color;
    ExpandDirection expand_direction = ExpandDirection::Vertical;
    double center_movement_speed = 0.0;
    double full_movement_speed = 0.0;
    Easing center_easing;
    Easing full_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<MiddleoutConfig> from_matches(ArgMatches& matches);
};

class Middleout : public Effect {
  public:
    explicit Middleout(MiddleoutConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const MiddleoutConfig& config() const { return config_; }
    bool full_phase_started() const { return full_phase_started_; }
    // Set by the last tick of the first phase, which starts the full paths once its frame is
    // placed.
    bool full_paths_started() const { return full_paths_started_; }

  private:
    // Lays out the first legs of up to `count` more full paths.
    void prepare_full_paths(EngineCtx& ctx, std::size_t count);
    // Every input character active again, its full path and scene started.
    void start_full_phase(EngineCtx& ctx);

    // Where each character's full path will start: the end of its way to the line.
    struct FullStart {
        CharId id;
        Coord from;
    };

    MiddleoutConfig config_;
    std::vector<FullStart> full_starts_;
    std::size_t full_prepared_ = 0;
    // The full paths and scenes have started (at the end of the tick before the one that shows
    // them), and the tick that shows them has begun.
    bool full_paths_started_ = false;
    bool full_phase_started_ = false;
};

}  // namespace rilk
