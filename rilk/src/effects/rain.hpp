#pragma once
// rain: every character becomes a drop that falls from the top row of the canvas down its own
// column, row by row from the bottom of the text, one or two drops let go per tick; on landing
// it turns into its own symbol and fades from the drop colour to its final colour.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct RainConfig {
    std::vector<Color> rain_colors;
    FloatRange movement_speed;
    std::vector<std::string> rain_symbols;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;
    Easing movement_easing;

    static Command add_options(Command subcommand);
    static ArgResult<RainConfig> from_matches(ArgMatches& matches);
};

class Rain : public Effect {
  public:
    explicit Rain(RainConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const RainConfig& config() const { return config_; }
    const std::vector<CharId>& pending() const { return pending_; }
    // Rows still waiting, lowest first, each in ascending column order.
    const std::map<std::int64_t, std::vector<CharId>>& row_groups() const { return row_groups_; }
    const FinalColorMap& final_colors() const { return final_colors_; }

  private:
    RainConfig config_;
    std::vector<CharId> pending_;
    FinalColorMap final_colors_;
    std::map<std::int64_t, std::vector<CharId>> row_groups_;
};

// Moves every id into the list of its input row (rows ascending, each list in the order the ids
// come after a stable sort by row) and empties `ids`. Shared by the falling effects.
void group_rows(EngineCtx& ctx, std::vector<CharId>& ids,
                std::map<std::int64_t, std::vector<CharId>>& rows);

// The lowest waiting row moves into `pending` when nothing is pending.
void load_lowest_row(std::vector<CharId>& pending,
                     std::map<std::int64_t, std::vector<CharId>>& rows);

// Lets up to `count` randomly chosen pending characters go: each is shown and made active.
void release_random(EngineCtx& ctx, std::vector<CharId>& pending, std::int64_t count);

}  // namespace rilk
