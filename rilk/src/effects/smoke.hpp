#pragma once
// smoke: the text stands in its starting colour while smoke floods it layer by layer along a
// weighted random spanning tree; every character the smoke reaches paints itself into its final
// colour.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"
#include "utils/spanning_tree.hpp"

namespace rilk {

struct SmokeConfig {
    Color starting_color;
    std::vector<std::string> smoke_symbols;
    std::vector<Color> smoke_gradient_stops;
    bool use_whole_canvas = false;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<SmokeConfig> from_matches(ArgMatches& matches);
};

class Smoke : public Effect {
  public:
    explicit Smoke(SmokeConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const SmokeConfig& config() const { return config_; }
    // The flood from its start character; present once built.
    const std::optional<BreadthFirstWalk>& fill() const { return fill_; }
    // Target colours of every character build set up.
    const FinalColorMap& character_colors() const { return character_colors_; }

  private:
    SmokeConfig config_;
    std::optional<BreadthFirstWalk> fill_;
    FinalColorMap character_colors_;
};

}  // namespace rilk
