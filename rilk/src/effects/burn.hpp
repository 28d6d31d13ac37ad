#pragma once
// burn: the text stands in its starting colour, then catches fire from one random character and
// burns along a random spanning tree, two to four characters a tick; each burnt character fades
// into its final colour and may give off a puff of smoke that rises out of the canvas.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "engine/particles.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct BurnConfig {
    Color starting_color;
    std::vector<Color> burn_colors;
    double smoke_chance = 0.0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<BurnConfig> from_matches(ArgMatches& matches);
};

// One hidden smoke particle on layer 2 with its "smoke" scene (dark to light grey).
CharId spawn_smoke_particle(ParticlePool& pool, EngineCtx& ctx);

class Burn : public Effect {
  public:
    // Callback ids of the registrations burn makes.
    static constexpr std::uint32_t kBurnDone = 0;
    static constexpr std::uint32_t kSmokeDone = 1;
    static constexpr std::uint64_t kSmokePoolSize = 2000;

    explicit Burn(BurnConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;
    void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) override;

    const BurnConfig& config() const { return config_; }
    const std::optional<ParticlePool>& smoke_pool() const { return smoke_pool_; }
    // Characters not yet set alight, front first.
    std::span<const CharId> burn_order() const {
        return std::span<const CharId>(burn_order_).subspan(next_burn_);
    }
    std::uint64_t smoke_count() const { return smoke_count_; }

  private:
    void emit_smoke(EngineCtx& ctx, CharId origin_id);

    BurnConfig config_;
    std::optional<ParticlePool> smoke_pool_;
    // The tree order; those before next_burn_ have been taken.
    std::vector<CharId> burn_order_;
    std::size_t next_burn_ = 0;
    FinalColorMap final_colors_;
    std::uint64_t smoke_count_ = 0;
};

}  // namespace rilk
