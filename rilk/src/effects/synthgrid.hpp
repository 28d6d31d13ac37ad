#pragma once
// synthgrid: a grid of line characters grows over the canvas; the blocks between its lines
// dissolve one by one through random symbols into the text; then the grid is erased.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct SynthGridConfig {
    std::vector<Color> grid_gradient_stops;
    std::vector<std::int64_t> grid_gradient_steps;
    GradientDirection grid_gradient_direction = GradientDirection::Diagonal;
    std::vector<Color> text_gradient_stops;
    std::vector<std::int64_t> text_gradient_steps;
    GradientDirection text_gradient_direction = GradientDirection::Vertical;
    std::string grid_row_symbol;
    std::string grid_column_symbol;
    std::vector<std::string> text_generation_symbols;
    double max_active_blocks = 0.0;

    static Command add_options(Command subcommand);
    static ArgResult<SynthGridConfig> from_matches(ArgMatches& matches);
};

// One line of the grid. While drawing, `pending` holds what is still to show; while erasing,
// what has been hidden again.
struct GridLine {
    std::deque<CharId> pending;
    std::deque<CharId> drawn;
    bool is_column = false;
};

// The characters of one rectangle between neighbouring grid lines, bottom row first.
struct GridBlock {
    std::size_t index = 0;
    std::vector<CharId> ids;
};

// The grid cell size for a canvas dimension: a divisor-like size near a fifth of it.
std::int64_t grid_spacing(std::int64_t n);

class SynthGrid : public Effect {
  public:
    explicit SynthGrid(SynthGridConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;
    void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) override;

    const SynthGridConfig& config() const { return config_; }
    const std::vector<GridBlock>& blocks() const { return blocks_; }
    const std::vector<GridLine>& grid_lines() const { return grid_lines_; }
    const std::vector<std::int64_t>& block_active() const { return block_active_; }
    std::uint64_t total_blocks() const { return total_blocks_; }
    std::int64_t active_blocks() const { return active_blocks_; }
    std::uint8_t phase() const { return phase_; }
    const FinalColorMap& text_colors() const { return text_colors_; }

  private:
    Result<GridLine> make_grid_line(EngineCtx& ctx, std::int64_t column, std::int64_t row,
                                    bool is_column, const CoordinateColorMap& grid_map);

    SynthGridConfig config_;
    std::vector<GridBlock> blocks_;
    std::vector<GridLine> grid_lines_;
    std::vector<std::int64_t> block_active_;
    FinalColorMap text_colors_;
    std::uint64_t total_blocks_ = 0;
    std::int64_t active_blocks_ = 0;
    std::uint8_t phase_ = 0;  // 0 drawing, 1 releasing, 2 erasing, 3 finished
};

}  // namespace rilk
