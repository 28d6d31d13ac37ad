#pragma once
// matrix: digital rain falls down every canvas column; after the rain time every column fills,
// then random characters leave the rain and blend from the highlight colour into the text.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/value_kinds.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct MatrixConfig {
    Color highlight_color;
    std::vector<Color> rain_color_gradient;
    std::vector<std::string> rain_symbols;
    IntRange rain_fall_delay_range;
    IntRange rain_column_delay_range;
    std::int64_t rain_time = 0;
    double symbol_swap_chance = 0.0;
    double color_swap_chance = 0.0;
    std::int64_t resolve_delay = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    std::int64_t final_gradient_frames = 0;
    GradientDirection final_gradient_direction = GradientDirection::Radial;

    static Command add_options(Command subcommand);
    static ArgResult<MatrixConfig> from_matches(ArgMatches& matches);
};

// One canvas column of rain.
struct RainColumn {
    std::vector<CharId> ids;         // top row first; fixed after the build
    std::deque<CharId> pending_ids;  // not yet shown in this pass, next first
    std::vector<CharId> trail;       // shown, oldest (highest) first, the head last
    double drop_chance = 0.08;
    std::int64_t fall_delay = 0;
    std::int64_t countdown = 0;
    std::uint64_t max_trail = 0;
    std::int64_t hold = 0;
    bool fill = false;

    void setup(EngineCtx& ctx, IntRange fall_delay_range, bool fill_column);
    void tick(EngineCtx& ctx, const MatrixConfig& config, const std::vector<Color>& rain_colors);
    void trim(EngineCtx& ctx, const std::vector<Color>& rain_colors);
    void shift_down(EngineCtx& ctx);
};

class Matrix : public Effect {
  public:
    enum Phase : std::uint8_t { Rain = 0, Fill = 1, Resolve = 2 };

    explicit Matrix(MatrixConfig config)
        : config_(std::move(config)), resolve_countdown_(config_.resolve_delay) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const MatrixConfig& config() const { return config_; }
    const std::vector<RainColumn>& columns() const { return columns_; }
    const std::vector<std::size_t>& pending_columns() const { return pending_columns_; }
    const std::vector<std::size_t>& active_columns() const { return active_columns_; }
    const std::vector<std::size_t>& resolve_columns() const { return resolve_columns_; }
    const std::vector<Color>& rain_colors() const { return rain_colors_; }
    std::int64_t column_countdown() const { return column_countdown_; }
    std::int64_t resolve_countdown() const { return resolve_countdown_; }
    double rain_start() const { return rain_start_; }
    bool finishing() const { return finishing_; }
    bool rain_over() const { return rain_over_; }
    Phase phase() const { return phase_; }

  private:
    void resolve_tick(EngineCtx& ctx);
    void rain_tick(EngineCtx& ctx);

    MatrixConfig config_;
    std::vector<RainColumn> columns_;
    std::vector<std::size_t> pending_columns_;
    std::vector<std::size_t> active_columns_;
    std::vector<std::size_t> resolve_columns_;
    std::vector<bool> resolving_;        // by column: listed in resolve_columns_
    std::vector<std::size_t> visiting_;  // storage reused for the copies the ticks walk
    std::vector<Color> rain_colors_;
    std::int64_t column_countdown_ = 0;
    std::int64_t resolve_countdown_ = 0;
    double rain_start_ = 0.0;
    bool finishing_ = false;
    bool rain_over_ = false;
    Phase phase_ = Rain;
};

}  // namespace rilk
