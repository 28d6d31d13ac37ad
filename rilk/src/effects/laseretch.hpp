#pragma once
// laseretch: a diagonal laser beam etches the text character by character; each etched
// character appears as a hot "^", cools into its final colour and throws a spark that arcs down
// to the bottom row.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "engine/particles.hpp"
#include "engine/selection.hpp"
#include "utils/graphics.hpp"

namespace rilk {

// The etch order: the random depth-first walk ("algorithm", no direction) or a direction.
struct EtchPattern {
    std::optional<CharacterGroup> direction;

    bool is_algorithm() const { return !direction.has_value(); }
    friend bool operator==(const EtchPattern&, const EtchPattern&) = default;
};

// "algorithm" exactly, else one of the ten direction names.
Parsed<EtchPattern> parse_etch_pattern(std::string_view text);

struct LaserEtchConfig {
    EtchPattern etch_pattern;
    std::int64_t etch_speed = 0;
    std::int64_t etch_delay = 0;
    std::vector<Color> cool_gradient_stops;
    std::vector<Color> laser_gradient_stops;
    std::vector<Color> spark_gradient_stops;
    std::int64_t spark_cooling_frames = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<LaserEtchConfig> from_matches(ArgMatches& matches);
};

// The beam and the sparks it throws.
struct Laser {
    ParticlePool sparks;
    std::vector<CharId> beam;  // index 0 is the tip
    std::vector<Color> spark_spectrum;
};

// Layer 2 and the scene "spark": the spark's symbol in each colour, `ticks` ticks each.
void make_spark_scene(EngineCtx& ctx, CharId spark, const std::vector<Color>& colors,
                      std::int64_t ticks);

class LaserEtch : public Effect {
  public:
    // Callback id of a spark's finished "spark" scene.
    static constexpr std::uint32_t kSparkDone = 0;
    static constexpr std::uint64_t kSparkCount = 2000;

    explicit LaserEtch(LaserEtchConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;
    void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) override;

    const LaserEtchConfig& config() const { return config_; }
    // Characters still to etch, front first.
    std::span<const CharId> etch_queue() const {
        return std::span<const CharId>(etch_queue_).subspan(next_etch_);
    }
    std::int64_t delay_countdown() const { return delay_countdown_; }
    const std::optional<Laser>& laser() const { return laser_; }

  private:
    void etch_one(EngineCtx& ctx);

    LaserEtchConfig config_;
    // The etch order; those before next_etch_ have been etched.
    std::vector<CharId> etch_queue_;
    std::size_t next_etch_ = 0;
    std::int64_t delay_countdown_ = 0;
    std::optional<Laser> laser_;
};

}  // namespace rilk
