#pragma once
// fireworks: the text, cut into shells of characters in reading order, is launched shell by
// shell from the bottom of the canvas at random intervals; each shell rises in one column,
// bursts into a filled circle, its characters arc out and fall, then glide home while their
// colour runs from the shell's colour into the final gradient.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/animation.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct FireworksConfig {
    bool explode_anywhere = false;
    std::vector<Color> firework_colors;
    std::string firework_symbol;
    double firework_volume = 0.0;
    std::int64_t launch_delay = 0;
    double explode_distance = 0.0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<FireworksConfig> from_matches(ArgMatches& matches);
};

// Where one burst point of a shell sends its character: the point pushed out from the centre by
// half the radius (outer), and the fall point seven rows below that, never below row 1.
struct FireworkArc {
    Coord outer;
    Coord fall;
};
FireworkArc firework_arc(Coord center, Coord burst, std::int64_t explode_radius);

class Fireworks : public Effect {
  public:
    explicit Fireworks(FireworksConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const FireworksConfig& config() const { return config_; }
    // Shells not launched yet, the top of the text first; launched from the back.
    const std::vector<std::vector<CharId>>& shells() const { return shells_; }
    const FinalColorMap& final_colors() const { return final_colors_; }
    std::int64_t shell_size() const { return shell_size_; }
    std::int64_t explode_radius() const { return explode_radius_; }
    std::int64_t launch_countdown() const { return launch_countdown_; }

  private:
    // A shell's colour and burst spectrum; how many of its characters have their scenes.
    struct ShellLook {
        Color color{};
        Gradient spectrum{};
        std::size_t prepared = 0;
    };
    // Frames that characters of a shell share, made once: the launch by shell, the burst by
    // shell colour and symbol, the fall by shell colour, final colours and symbol.
    struct SharedLooks {
        SharedFrames launch;
        KeyedFrames explode;
        KeyedFrames fall;
        std::string key;
    };

    Result<void> prepare_flight(EngineCtx& ctx, CharId id, Coord launch, std::int64_t apex_row,
                                const std::vector<Coord>& circle);
    Result<void> prepare_scenes(EngineCtx& ctx, CharId id, const Color& shell_color,
                                const Gradient& spectrum, SharedLooks& looks);
    // Makes the scenes of up to `count` more characters of the next shell to launch.
    Result<void> prepare_next_shell(EngineCtx& ctx, std::size_t count);

    FireworksConfig config_;
    std::vector<std::vector<CharId>> shells_;
    // Beside shells_.
    std::vector<ShellLook> shell_looks_;
    SharedLooks shared_;
    FinalColorMap final_colors_;
    std::int64_t shell_size_ = 0;
    std::int64_t explode_radius_ = 0;
    std::int64_t launch_countdown_ = 0;
    // The flash of a rising shell and the middle of every burst spectrum.
    Color white_;
};

}  // namespace rilk
