#pragma once
// crumble: the dimmed text weakens in growing, quickening batches and falls to the bottom row as
// dust; the dust is vacuumed up to the top row, then everything returns home at once, flashing
// white before settling in its final colour.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct CrumbleConfig {
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<CrumbleConfig> from_matches(ArgMatches& matches);
};

enum class CrumblePhase : std::uint8_t {
    Weakening = 0,
    Vacuuming = 1,
    Reforming = 2,
    Finished = 3
};

class Crumble : public Effect {
  public:
    explicit Crumble(CrumbleConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const CrumbleConfig& config() const { return config_; }
    CrumblePhase phase() const { return phase_; }
    std::int64_t batch_max() const { return batch_max_; }
    std::int64_t weaken_countdown() const { return weaken_countdown_; }
    // Characters not yet weakened (raised), in the order they will be taken.
    std::vector<CharId> pending_weaken() const {
        return {pending_weaken_.begin() + static_cast<std::ptrdiff_t>(weaken_next_),
                pending_weaken_.end()};
    }
    std::vector<CharId> pending_raise() const {
        return {pending_raise_.begin() + static_cast<std::ptrdiff_t>(raise_next_),
                pending_raise_.end()};
    }

  private:
    struct Shared;
    std::optional<InputError> set_up(EngineCtx& ctx, CharId id, const Color& grey,
                                     const Color& white, Shared& shared);
    void weaken_step(EngineCtx& ctx);
    void vacuum_step(EngineCtx& ctx);
    void ready_homes(EngineCtx& ctx);
    void reform_step(EngineCtx& ctx);

    CrumbleConfig config_;
    // Both lists are taken from the front; `*_next_` marks how much has been taken.
    std::vector<CharId> pending_weaken_;
    std::size_t weaken_next_ = 0;
    std::vector<CharId> pending_raise_;
    std::size_t raise_next_ = 0;
    // Raised characters whose way home has not been started yet.
    std::vector<CharId> rising_;
    std::vector<CharId> reading_order_;
    FinalColorMap final_colors_;
    std::int64_t weaken_countdown_ = 0;
    std::int64_t delay_max_ = 0;
    std::int64_t delay_min_ = 0;
    std::int64_t batch_max_ = 1;
    bool reform_started_ = false;
    CrumblePhase phase_ = CrumblePhase::Weakening;
};

}  // namespace rilk
