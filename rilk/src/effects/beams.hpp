#pragma once
// beams: one beam along every row and every column of the canvas, released a few at a time in
// random order, shows each character it passes with a flash of beam symbols that fades to a dim
// copy of its colour; then a diagonal wipe brightens the text into its final colours.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct BeamsConfig {
    std::vector<std::string> beam_row_symbols;
    std::vector<std::string> beam_column_symbols;
    std::int64_t beam_delay = 0;
    IntRange beam_row_speed_range;
    IntRange beam_column_speed_range;
    std::vector<Color> beam_gradient_stops;
    std::vector<std::int64_t> beam_gradient_steps;
    std::int64_t beam_gradient_frames = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;
    std::int64_t final_wipe_speed = 0;

    static Command add_options(Command subcommand);
    static ArgResult<BeamsConfig> from_matches(ArgMatches& matches);
};

enum class BeamKind : std::uint8_t { Row = 0, Column = 1 };

// One beam: the characters it has still to light, in travel order, from `next` on.
struct BeamGroup {
    std::vector<CharId> ids;
    std::size_t next = 0;
    double speed = 0.0;  // characters per tick
    double progress = 0.0;
    BeamKind kind = BeamKind::Row;

    std::size_t left() const { return ids.size() - next; }
    // One tick of travel: how many characters the beam lights now. Speed piles up in `progress`
    // until at least two characters' worth is there; each one lit spends one.
    std::size_t advance();
};

// A beam over one row or column: a speed drawn from the kind's range (in tenths), the ids in
// order along the beam, reversed on an even draw.
BeamGroup make_beam_group(const BeamsConfig& config, EngineCtx& ctx, std::vector<CharId> ids,
                          BeamKind kind);

class Beams : public Effect {
  public:
    enum class Phase : std::uint8_t { Beams = 0, FinalWipe = 1, Finishing = 2 };

    explicit Beams(BeamsConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const BeamsConfig& config() const { return config_; }
    // Not yet released, in release order.
    std::span<const BeamGroup> pending_groups() const {
        return std::span<const BeamGroup>(pending_groups_).subspan(next_pending_);
    }
    std::size_t pending_count() const { return pending_groups_.size() - next_pending_; }
    const std::vector<BeamGroup>& active_groups() const { return active_groups_; }
    std::size_t wipe_groups_left() const { return final_wipe_groups_.size() - next_wipe_; }
    Phase phase() const { return phase_; }

  private:
    void light(EngineCtx& ctx, CharId id, BeamKind kind, const SharedId& row_scene,
               const SharedId& column_scene);

    BeamsConfig config_;
    // Beams not yet released, in release order, from next_pending_ on.
    std::vector<BeamGroup> pending_groups_;
    std::size_t next_pending_ = 0;
    std::vector<BeamGroup> active_groups_;
    // Diagonal groups of the input characters, from next_wipe_ on.
    std::vector<std::vector<CharId>> final_wipe_groups_;
    std::size_t next_wipe_ = 0;
    FinalColorMap final_colors_;
    std::int64_t delay_countdown_ = 0;
    Phase phase_ = Phase::Beams;
};

}  // namespace rilk
