#pragma once
// swarm: the text, cut into runs of consecutive characters, flies in swarm by swarm from just
// outside the canvas, roams a few areas as a loose cloud (members following whoever heads for
// a further area first) and settles home.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"
#include "utils/shared_id.hpp"

namespace rilk {

struct SwarmConfig {
    std::vector<Color> base_color;
    Color flash_color;
    double swarm_size = 0.0;
    double swarm_coordination = 0.0;
    IntRange swarm_area_count_range;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Horizontal;

    static Command add_options(Command subcommand);
    static ArgResult<SwarmConfig> from_matches(ArgMatches& matches);
};

// The swarms of a text in reading order: runs of `size` characters (size >= 1); a last run
// shorter than size / 2 joins the run before it.
std::vector<std::vector<CharId>> make_swarms(const std::vector<CharId>& reading_order,
                                             std::size_t size);

class Swarm : public Effect {
  public:
    explicit Swarm(SwarmConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const SwarmConfig& config() const { return config_; }
    const FinalColorMap& final_colors() const { return final_colors_; }
    // Not yet released; the last one leaves next.
    const std::vector<std::vector<CharId>>& pending_swarms() const { return pending_swarms_; }
    const std::vector<CharId>& active_swarm() const { return active_swarm_; }
    const SharedId& area_path_id() const { return area_path_id_; }

  private:
    SwarmConfig config_;
    std::vector<std::vector<CharId>> pending_swarms_;
    SharedId area_path_id_{"0_swarm_area"};
    std::vector<CharId> active_swarm_;
    FinalColorMap final_colors_;
    bool release_next_ = true;
};

}  // namespace rilk
