#pragma once
// colorshift: the whole text runs through a gradient spectrum, each character starting at a
// place set by its position along the travel direction, so the colours travel as a wave; after
// its runs every character blends into its colour on the final gradient.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct ColorShiftConfig {
    std::vector<Color> gradient_stops;
    std::vector<std::int64_t> gradient_steps;
    std::int64_t gradient_frames = 0;
    bool no_travel = false;
    GradientDirection travel_direction = GradientDirection::Radial;
    bool reverse_travel_direction = false;
    bool no_loop = false;
    std::int64_t cycles = 0;
    bool skip_final_gradient = false;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<ColorShiftConfig> from_matches(ArgMatches& matches);
};

// The spectrum rotated left by the split point that `fraction` of the way along the travel
// direction gives (negated with `reverse`): the colour a character starts its run on.
std::vector<Color> rotated_spectrum(const std::vector<Color>& spectrum, double fraction,
                                    bool reverse);

class ColorShift : public Effect {
  public:
    explicit ColorShift(ColorShiftConfig config) : config_(std::move(config)) {}

    void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) override;
    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const ColorShiftConfig& config() const { return config_; }
    // Completed runs of the scene "gradient" of a character (0 before the first).
    std::int64_t cycles_done(CharId id) const;

  private:
    ColorShiftConfig config_;
    FinalColorMap final_colors_;  // foregrounds only
    // By character id: every character completes its cycles at about the same tick, and a map
    // node made for each of thousands in one tick stalled it.
    std::vector<std::int64_t> cycle_counts_;
    // The keys every character's two scenes share: activation by key finds a scene by
    // identity, where by name it compares text, for each of thousands in the tick they all end.
    SharedId gradient_key_;
    SharedId final_key_;
};

}  // namespace rilk
