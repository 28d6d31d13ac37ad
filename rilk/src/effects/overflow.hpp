#pragma once
// overflow: shuffled copies of the text's rows well up from the bottom row, each push lifting
// every row on the canvas by one and colouring the copies by their height; after a few cycles
// the canvas rows themselves come up in their final look until the text stands in place.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct OverflowConfig {
    std::vector<Color> overflow_gradient_stops;
    IntRange overflow_cycles_range;
    std::int64_t overflow_speed = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<OverflowConfig> from_matches(ArgMatches& matches);
};

struct OverflowRow {
    std::vector<CharId> ids;  // copies in the order of their sources
    bool is_final = false;    // a row of the text itself, final look already set
    // Per copy: the index of the copies whose looks are equal for every overflow colour (same
    // symbol and colour-output flags), or kOwnLook for a copy that shows its own colours.
    std::vector<std::uint32_t> look_classes;
    static constexpr std::uint32_t kOwnLook = 0xFFFFFFFF;
};

class Overflow : public Effect {
  public:
    explicit Overflow(OverflowConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const OverflowConfig& config() const { return config_; }
    const std::deque<OverflowRow>& pending_rows() const { return pending_rows_; }
    const std::vector<OverflowRow>& placed_rows() const { return placed_rows_; }
    const std::optional<std::vector<Color>>& overflow_spectrum() const {
        return overflow_spectrum_;
    }

  private:
    // A tick's pushes: each lifts what is placed and brings the next row in on the bottom row.
    void push_rows(EngineCtx& ctx, std::size_t count);
    // Sorts the queued copies into classes of equal looks (see OverflowRow::look_classes).
    void classify_copies(EngineCtx& ctx);
    // The copy row's look for its height, lifting it by `lift` rows in the same pass.
    void colour_copy_row(EngineCtx& ctx, const OverflowRow& row, std::size_t spectrum_index,
                         std::int64_t lift);

    OverflowConfig config_;
    std::deque<OverflowRow> pending_rows_;
    std::vector<OverflowRow> placed_rows_;
    std::optional<std::vector<Color>> overflow_spectrum_;
    // The look of each class of copies at each spectrum entry, filled on first use: a lift
    // recolours every copy on the canvas, and most of them repeat a look already made.
    std::vector<const CharacterVisual*> class_looks_;
    FinalColorMap final_colors_;  // foreground only; read by build
    std::uint64_t countdown_ = 0;
};

}  // namespace rilk
