#pragma once
// print: the canvas is typed like a line printer. Rows, top row first, are typed on the bottom
// row a few characters per tick; each typed character fades from a white block to its final
// colour. At each row end the typed rows move up one row and a block print head slides back
// along the bottom row to the start of the next row, then disappears.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct PrintConfig {
    double print_head_return_speed = 0.0;
    std::int64_t print_speed = 0;
    Easing print_head_easing;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<PrintConfig> from_matches(ArgMatches& matches);
};

// One canvas row to be typed.
struct PrintRow {
    std::deque<CharId> pending;   // still to type, front first
    std::vector<CharId> printed;  // typed so far, in typing order
};

class Print : public Effect {
  public:
    // The callback id that hides the character that raised it.
    static constexpr std::uint32_t kHideCallback = 0;

    explicit Print(PrintConfig config) : config_(std::move(config)) {}

    // Hides the character on kHideCallback; other ids do nothing. Static so that other effects
    // that end a print-head style move can hand their callbacks to it.
    static void handle_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback);

    void on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) override {
        handle_callback(ctx, id, callback);
    }
    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const PrintConfig& config() const { return config_; }
    CharId print_head() const { return print_head_; }
    const PrintRow& current_row() const { return current_row_; }
    const std::deque<PrintRow>& pending_rows() const { return pending_rows_; }
    const std::vector<PrintRow>& printed_rows() const { return printed_rows_; }
    const FinalColorMap& final_colors() const { return final_colors_; }
    bool rows_remaining() const { return rows_remaining_; }

  private:
    // Row end with rows still queued: line feed, next row, carriage return.
    void start_next_row(EngineCtx& ctx);

    PrintConfig config_;
    std::deque<PrintRow> pending_rows_;
    std::vector<PrintRow> printed_rows_;
    PrintRow current_row_;
    FinalColorMap final_colors_;
    std::int64_t last_printed_column_ = 0;
    CharId print_head_ = 0;
    bool rows_remaining_ = false;
};

}  // namespace rilk
