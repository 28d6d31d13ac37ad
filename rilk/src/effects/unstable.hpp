#pragma once
// unstable: the text starts jumbled (each character on another one's home cell) and shakes
// while it turns to the unstable colour, bursts out to the canvas border, holds, then flies
// home while its colour returns.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct UnstableConfig {
    Color unstable_color;
    Easing explosion_ease;
    double explosion_speed = 0.0;
    Easing reassembly_ease;
    double reassembly_speed = 0.0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<UnstableConfig> from_matches(ArgMatches& matches);
};

class Unstable : public Effect {
  public:
    explicit Unstable(UnstableConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    // Still short of the cell its explosion path ends on.
    bool explosion_in_progress(const EngineCtx& ctx, CharId id) const;
    // Not yet home, or its closing scene still playing.
    bool reassembly_in_progress(EngineCtx& ctx, CharId id) const;

    const UnstableConfig& config() const { return config_; }
    const FinalColorMap& final_colors() const { return final_colors_; }
    const FinalColorMap& start_colors() const { return start_colors_; }
    // The jumbled cell of an input character (nullptr for any other id).
    const Coord* start_coord(CharId id) const;
    std::uint8_t phase() const { return phase_; }

  private:
    enum : std::uint8_t { kRumble = 0, kExplosion = 1, kReassembly = 2 };

    template <class StillGoing>
    void step_active(EngineCtx& ctx, StillGoing&& still_going);
    std::optional<std::string> explosion(EngineCtx& ctx);
    std::optional<std::string> reassembly(EngineCtx& ctx);
    // The end of an even share of ids_ from `started` on, so that `ticks_left` shares (this one
    // included) take them all.
    std::size_t share_end(std::size_t started, std::int64_t ticks_left) const;
    // Starts `path` for the next share of ids_.
    void start_paths(EngineCtx& ctx, std::size_t& started, std::int64_t ticks_left,
                     const SharedId& path);
    void prepare_reassembly(EngineCtx& ctx, std::int64_t ticks_left);

    UnstableConfig config_;
    std::vector<CharId> ids_;  // input characters, reading order
    // Indexed by CharId; only input characters have an entry.
    std::vector<std::optional<Coord>> start_coords_;
    std::vector<std::optional<Coord>> explosion_cells_;
    FinalColorMap final_colors_;
    FinalColorMap start_colors_;
    std::vector<CharId> work_;  // per-tick snapshot of the active set
    // How many of ids_ have their explosion or reassembly path started ahead of its phase.
    std::size_t explosions_started_ = 0;
    std::size_t reassemblies_started_ = 0;
    std::vector<CharId> late_final_scenes_;  // made ready but closing scene not yet started
    std::uint64_t hold_frames_ = 30;
    std::int64_t rumble_frames_ = 150;
    std::int64_t rumble_frame_ = 0;
    std::int64_t jitter_interval_ = 18;
    std::uint8_t phase_ = kRumble;
};

}  // namespace rilk
