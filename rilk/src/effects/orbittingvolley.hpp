#pragma once
// orbittingvolley: four launchers circle the canvas border and fire the hidden text home in
// volleys, from the centre of the text outwards; each launcher takes the final gradient's
// colour of the cell it stands on.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct OrbittingVolleyConfig {
    std::string top_launcher_symbol;
    std::string right_launcher_symbol;
    std::string bottom_launcher_symbol;
    std::string left_launcher_symbol;
    double launcher_movement_speed = 0.0;
    double character_movement_speed = 0.0;
    double volley_size = 0.0;
    std::int64_t launch_delay = 0;
    Easing character_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Radial;

    static Command add_options(Command subcommand);
    static ArgResult<OrbittingVolleyConfig> from_matches(ArgMatches& matches);
};

struct Launcher {
    CharId character = 0;
    std::deque<CharId> queue;  // still to fire, first in first out
};

class OrbittingVolley : public Effect {
  public:
    explicit OrbittingVolley(OrbittingVolleyConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const OrbittingVolleyConfig& config() const { return config_; }
    // Top (the one that walks the border), right, bottom, left.
    const std::vector<Launcher>& launchers() const { return launchers_; }
    const CoordinateColorMap& canvas_color_map() const { return canvas_color_map_; }

  private:
    void place_launchers(EngineCtx& ctx);
    void fire_volley(EngineCtx& ctx);

    OrbittingVolleyConfig config_;
    CoordinateColorMap canvas_color_map_;
    std::vector<Launcher> launchers_;
    std::uint64_t launch_countdown_ = 0;
    bool finished_ = false;
};

}  // namespace rilk
