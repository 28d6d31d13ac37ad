#pragma once
// rings: the text rests, then a shuffled share of it is laid on concentric rings round the
// canvas centre; those characters alternate between wandering near their ring and spinning
// along it (neighbouring rings turning opposite ways), the rest fly off the canvas, and at the
// end everything flies home.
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

struct RingsConfig {
    std::vector<Color> ring_colors;
    double ring_gap = 0.0;
    std::int64_t spin_duration = 0;
    FloatRange spin_speed;
    std::int64_t disperse_duration = 0;
    std::int64_t spin_disperse_cycles = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<RingsConfig> from_matches(ArgMatches& matches);
};

struct Ring {
    std::vector<Coord> points;  // angle rising from 0
    std::vector<Coord> reversed_points;
    std::vector<CharId> char_ids;  // placement order
    // resume_paths[i]: the path at which char_ids[i] rejoins the ring when a spin starts.
    std::vector<SharedId> resume_paths;
    // legs[i]: how many ring points char_ids[i] has moved on from its own, modulo their number;
    // its ring path "0" leads to that point.
    std::vector<std::size_t> legs;
    std::int64_t gap = 1;
    double speed = 0.0;
    Color color;
};

// A walk over the ring characters, ring by ring in placement order, a slice per tick: it makes
// ahead the paths that the next phase start would otherwise make all in its one tick.
struct RingWalk {
    std::size_t ring = 0;
    std::size_t index = 0;
    std::size_t per_tick = 1;
    std::vector<SharedId> made;  // the path made for each character walked so far

    // Starts over, to cover `characters` in `ticks` ticks.
    void restart(std::size_t characters, std::int64_t ticks);
};

// Replaces the character's looping path "disperse" with one through five random points of the
// square of half-width `distance` round `centre`; the path's id, or the engine's message.
Result<SharedId> make_disperse_waypoints(std::int64_t distance, EngineCtx& ctx, CharId id,
                                         Coord centre);

class Rings : public Effect {
  public:
    explicit Rings(RingsConfig config)
        : config_(std::move(config)),
          spin_countdown_(config_.spin_duration),
          disperse_countdown_(config_.disperse_duration),
          cycles_left_(config_.spin_disperse_cycles) {}

    // Characters that fly off the canvas are hidden when they arrive; a ring character that
    // reaches a ring point heads on for the next.
    void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) override;
    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const RingsConfig& config() const { return config_; }
    const std::vector<Ring>& rings() const { return rings_; }
    const std::vector<CharId>& external_ids() const { return external_ids_; }
    const FinalColorMap& home_colors() const { return home_colors_; }
    std::uint8_t phase() const { return phase_; }

    // The callback id raised when a ring character reaches the point of its ring path.
    static constexpr std::uint32_t kNextLegCallback = 1;

  private:
    enum : std::uint8_t { kDelay = 0, kDispersed = 1, kSpin = 2, kReturning = 3, kFinished = 4 };

    // Make the paths of the first dispersal, or of the next spin start, for the next `count`
    // ring characters.
    void prepare_first_dispersal(EngineCtx& ctx, std::size_t count);
    void prepare_spin(EngineCtx& ctx, std::size_t count);
    void first_dispersal(EngineCtx& ctx);
    void start_spin(EngineCtx& ctx);
    // Disperses the next `count` ring characters; the dispersal starts once all are.
    void start_dispersal(EngineCtx& ctx, std::size_t count);
    void start_return(EngineCtx& ctx);
    // Asks for the home path entry of a ring character that start_return reaches soon. Forced
    // inline: g++ drops the calls of a function of nothing but loads and hints.
    [[gnu::always_inline]] inline void hint_ring_home(const Terminal& terminal, CharId id) const;
    static constexpr std::size_t kHomeHintAhead = 6;
    // Lays out the first legs of the way home of up to `count` more characters off the rings.
    void prepare_external_homes(EngineCtx& ctx, std::size_t count);
    void next_leg(EngineCtx& ctx, CharId id);
    // Whether the next tick starts with a phase start (the first dispersal, a spin, a dispersal
    // or the return), and that start.
    bool phase_starts_next() const;
    void start_next_phase(EngineCtx& ctx);
    // Whether the phase start the next tick begins with is made (or a share of it) after this
    // tick's frame, where that evens out the two ticks; and making it.
    bool starts_ahead() const;
    void start_ahead(EngineCtx& ctx);

    // Where a ring character sits: its ring and its index in that ring's char_ids.
    struct Seat {
        std::size_t ring = 0;
        std::size_t index = 0;
    };

    RingsConfig config_;
    std::vector<Ring> rings_;
    std::vector<std::optional<Seat>> seats_;  // by CharId
    std::vector<CharId> external_ids_;
    // The input characters top row first, as they start home (their input places never move).
    std::vector<CharId> return_order_;
    FinalColorMap home_colors_;
    std::int64_t spin_countdown_;
    std::int64_t disperse_countdown_;
    std::int64_t cycles_left_;
    static constexpr std::int64_t kDelayTicks = 100;
    std::int64_t delay_countdown_ = kDelayTicks;
    std::vector<CharId> ring_ids_;    // the ring characters, ring by ring in placement order
    std::vector<CharId> slice_;       // the share of them a dispersal start takes in one go
    std::size_t dispersal_done_ = 0;  // ring_ids_ dispersed by a dispersal start under way
    bool dispersal_under_way_ = false;
    RingWalk approaches_;             // the first dispersal's approach paths
    RingWalk returns_;                // the next spin start's return paths
    std::size_t homes_prepared_ = 0;  // external_ids_ walked by prepare_external_homes
    std::size_t homes_per_tick_ = 1;
    bool dispersed_once_ = false;
    bool started_ahead_ = false;  // the phase start of this tick was made after the last frame
    std::uint8_t phase_ = kDelay;
};

}  // namespace rilk
