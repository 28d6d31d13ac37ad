#pragma once
// blackhole: the text starts as a starfield; a sample of characters forms a turning ring, the
// other stars fall into its centre, the ring collapses into a pulsing singularity that explodes,
// and every character drifts home cooling down to its final colour.
#include <array>
#include <cstdint>
#include <deque>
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

struct BlackholeConfig {
    Color blackhole_color;
    std::vector<Color> star_colors;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<BlackholeConfig> from_matches(ArgMatches& matches);
};

class Blackhole : public Effect {
  public:
    enum class Phase : std::uint8_t {
        FormingRing = 0,
        RotationAndInfall = 1,
        Collapse = 2,
        Singularity = 3,
        Settling = 4,
    };

    explicit Blackhole(BlackholeConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const BlackholeConfig& config() const { return config_; }
    Phase phase() const { return phase_; }
    std::int64_t radius() const { return radius_; }
    std::int64_t release_delay() const { return release_delay_; }
    const std::vector<CharId>& ring_ids() const { return ring_ids_; }
    const std::vector<CharId>& star_ids() const { return star_ids_; }

  private:
    std::optional<InputError> set_up_ring(EngineCtx& ctx, const std::vector<Coord>& points);
    std::optional<InputError> set_up_looks(EngineCtx& ctx, const std::vector<Color>& star_spectrum,
                                           const std::vector<Gradient>& fades);
    void form_ring_step(EngineCtx& ctx);
    void infall_step(EngineCtx& ctx);
    // Lays out the first legs of up to `count` more stars' infall paths.
    void prepare_infall(EngineCtx& ctx, std::size_t count);
    void collapse_blackhole(EngineCtx& ctx);
    // Makes the explosion of up to `count` more characters in reading order.
    void prepare_explosion(EngineCtx& ctx, std::size_t count);
    void explode_singularity(EngineCtx& ctx);
    // Every star starts its fall (star_ids_ is emptied).
    void start_infall(EngineCtx& ctx);
    // Whether a ring character still moves or plays a scene: the singularity waits for them.
    bool ring_busy(const EngineCtx& ctx) const;
    // Frees one of the lists of shared explosion frames, once every character's are made.
    void release_explosion_frames();
    bool is_ring(CharId id) const { return id < ring_member_.size() && ring_member_[id]; }

    // What the explosion starts for one character.
    struct Start {
        SharedId flash;
        SharedId burst;
    };
    struct Explosion {
        std::array<Color, 6> hot;
        bool input_cooldown = false;
        // Per character in reading order, those made so far.
        std::vector<Start> starts;
        // Frames shared by characters of the same explosion colour, symbol and target colours.
        KeyedFrames flashes;
        // One list per explosion colour (the first part of their keys), so that they can be
        // freed a list at a time.
        std::array<KeyedFrames, 6> cooldowns;
        std::string key;
        // The lists freed so far: the flashes first, then the cooldowns one by one.
        std::size_t frames_released = 0;
    };

    BlackholeConfig config_;
    std::vector<CharId> ring_ids_;
    std::vector<CharId> star_ids_;
    std::deque<CharId> release_queue_;
    FinalColorMap final_colors_;
    std::vector<CharId> reading_order_;
    std::vector<bool> ring_member_;
    std::vector<CharId> scratch_;
    std::int64_t radius_ = 0;
    std::int64_t release_delay_ = 0;
    std::int64_t release_countdown_ = 0;
    std::size_t infall_prepared_ = 0;  // stars, in star_ids_ order
    Phase phase_ = Phase::FormingRing;
    std::optional<Explosion> explosion_;
    // The explosion was started after the last tick's frame (see next_frame).
    bool exploded_ = false;
    // The stars' fall was started after the last tick's frame (see next_frame).
    bool infall_started_ = false;
};

}  // namespace rilk
