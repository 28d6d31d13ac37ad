#pragma once
// thunderstorm: the text dims, slanting rain falls and branching lightning bolts grow down the
// canvas, flash the text, throw sparks and leave the text glowing where they touched it; when
// the storm time has passed the text returns to its colours.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "engine/particles.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct ThunderstormConfig {
    Color lightning_color;
    Color glowing_text_color;
    std::int64_t text_glow_time = 0;
    std::vector<std::string> raindrop_symbols;
    std::vector<std::string> spark_symbols;
    Color spark_glow_color;
    std::int64_t spark_glow_time = 0;
    std::int64_t storm_time = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<ThunderstormConfig> from_matches(ArgMatches& matches);
};

enum class ThunderstormPhase : std::uint8_t { Start = 0, Fading = 1, Storm = 2, Unfading = 3 };

// A hidden raindrop on layer 1 in its fixed look; no scene.
CharId spawn_raindrop(ParticlePool& pool, EngineCtx& ctx);
// Layer 2 and the scene "glow" (eased in_circ): the spark's symbol in each colour, `ticks` each.
void make_spark_glow_scene(EngineCtx& ctx, CharId spark, const std::vector<Color>& colors,
                           std::int64_t ticks);
// Seven frames of 12 ticks fading each side of `from` towards `to` (the target itself is left
// to the caller); a side only one pair has stays that colour.
Result<void> fade_gradients(Scene& scene, std::string_view symbol, const ColorPair& from,
                            const ColorPair& to);

class Thunderstorm : public Effect {
  public:
    // Callback ids.
    static constexpr std::uint32_t kFadeDone = 0;
    static constexpr std::uint32_t kBoltHide = 1;
    static constexpr std::uint32_t kBoltGlow = 2;
    static constexpr std::uint32_t kBoltReturn = 3;
    static constexpr std::uint32_t kStrikeDone = 4;
    static constexpr std::uint32_t kRaindropDone = 5;
    static constexpr std::uint32_t kSparkDone = 6;
    static constexpr std::uint64_t kMaxSparks = 2000;

    explicit Thunderstorm(ThunderstormConfig config);

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;
    void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) override;

    // Walks one bolt (or, with `branch`, a branch leaving `from`) down to the bottom row and
    // queues its characters for the reveal.
    void strike_bolt(EngineCtx& ctx, bool branch, CharId from);

    const ThunderstormConfig& config() const { return config_; }
    const ParticlePool& raindrops() const { return raindrops_; }
    const ParticlePool& sparks() const { return sparks_; }
    const std::deque<CharId>& bolt_queue() const { return bolt_queue_; }
    const std::vector<CharId>& bolt_pool() const { return bolt_pool_; }
    const std::vector<CharId>& revealed_bolt() const { return revealed_bolt_; }
    const std::vector<Color>& spark_glow_colors() const { return spark_glow_colors_; }
    ThunderstormPhase phase() const { return phase_; }
    bool striking() const { return striking_; }
    double storm_start() const { return storm_start_; }
    double branch_chance() const { return branch_chance_; }

  private:
    void rain(EngineCtx& ctx);
    void start_strike(EngineCtx& ctx);
    void reveal(EngineCtx& ctx, bool overdue);
    void impact(EngineCtx& ctx);
    // Starts `scene` for every character of the text.
    void start_text_scene(EngineCtx& ctx, const SharedId& scene);
    void emit_spark(EngineCtx& ctx);
    void glow_under(EngineCtx& ctx, CharId bolt);
    // Whether the next tick starts the text's return before anything that could change the
    // outcome: storming, no strike running, past the storm time by the clock it will read.
    bool unfade_due(const EngineCtx& ctx) const;

    ThunderstormConfig config_;
    ParticlePool raindrops_;
    ParticlePool sparks_;
    std::deque<CharId> bolt_queue_;
    std::vector<CharId> bolt_pool_;
    std::vector<CharId> revealed_bolt_;
    std::vector<Color> spark_glow_colors_;
    std::vector<CharId> pending_activations_;
    // The input characters, ascending.
    std::vector<CharId> text_ids_;
    std::uint64_t rain_pause_ = 0;
    std::uint64_t reveal_countdown_ = 0;
    double branch_chance_ = 0.05;
    // Characters of the current bolt's walks, those still to be placed included.
    std::int64_t bolt_size_ = 0;
    // Bolt characters per reveal step once the storm time has passed; 0 until then.
    std::size_t overdue_pace_ = 0;
    double storm_start_ = 0.0;
    bool striking_ = false;
    // The text's return was started at the end of the tick before the storm ended.
    bool unfade_started_ = false;
    ThunderstormPhase phase_ = ThunderstormPhase::Start;
    // Raindrops and sparks are activated through this, so nothing they raise reaches the storm.
    NullReceiver ignore_callback_;
};

}  // namespace rilk
