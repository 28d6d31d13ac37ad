#pragma once
// vhstape: rows of the text slide sideways and flicker, a three-row wave rolls over it and now
// and then everything turns to static; at the end the text is snowed over once more and redrawn
// row by row from the top.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "effects/common.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct VhsTapeConfig {
    std::vector<Color> glitch_line_colors;
    std::vector<Color> glitch_wave_colors;  // accepted and kept; the wave flickers like a line
    std::vector<Color> noise_colors;
    double glitch_line_chance = 0.0;
    double noise_chance = 0.0;
    std::int64_t total_glitch_time = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<VhsTapeConfig> from_matches(ArgMatches& matches);
};

enum class VhsTapePhase : std::uint8_t { Glitch = 0, FinalSnow = 1, FinalRedraw = 2, Done = 3 };

class VhsTape : public Effect {
  public:
    explicit VhsTape(VhsTapeConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    // Row operations; a row index outside `rows` stops the program.
    void glitch_row(EngineCtx& ctx, std::size_t row);
    void restore_row(EngineCtx& ctx, std::size_t row);
    void set_glitch_hold(EngineCtx& ctx, std::size_t row, std::uint64_t ticks);
    void activate_row(EngineCtx& ctx, std::size_t row);

    const VhsTapeConfig& config() const { return config_; }
    const std::vector<std::vector<CharId>>& rows() const { return rows_; }
    std::optional<std::int64_t> wave_row() const { return wave_row_; }
    const std::vector<std::size_t>& wave_rows() const { return wave_rows_; }
    const std::vector<std::size_t>& glitching_rows() const { return glitching_rows_; }
    const std::vector<std::size_t>& redraw_order() const { return redraw_order_; }
    std::int64_t frame_count() const { return frame_count_; }
    VhsTapePhase phase() const { return phase_; }
    bool redraw_started() const { return redraw_started_; }
    const FinalColorMap& base_colors() const { return base_colors_; }
    const FinalColorMap& final_colors() const { return final_colors_; }

  private:
    const std::vector<CharId>& row_ids(std::size_t row) const;
    bool row_busy(EngineCtx& ctx, std::size_t row) const;
    void glitch_wave(EngineCtx& ctx);
    void glitch_tick(EngineCtx& ctx);
    void activate_scene_on_row(EngineCtx& ctx, std::size_t row, const SharedId& scene);
    // Every input character starts the final snow; the redraw phase follows.
    void start_final_snow(EngineCtx& ctx);

    // The names of the paths and scenes every character has, held as the very texts their
    // lists keep (both intern them): found, and matched by the events, by identity.
    struct Names {
        SharedId glitch = SharedId::interned("glitch");
        SharedId restore = SharedId::interned("restore");
        SharedId wave_mid = SharedId::interned("glitch_wave_mid");
        SharedId wave_end = SharedId::interned("glitch_wave_end");
        SharedId base = SharedId::interned("base");
        SharedId fwd = SharedId::interned("rgb_glitch_fwd");
        SharedId bwd = SharedId::interned("rgb_glitch_bwd");
        SharedId snow = SharedId::interned("snow");
        SharedId final_snow = SharedId::interned("final_snow");
        SharedId final_redraw = SharedId::interned("final_redraw");
    };

    VhsTapeConfig config_;
    Names names_;
    std::vector<std::vector<CharId>> rows_;
    // The input characters, ascending.
    std::vector<CharId> ids_;
    std::optional<std::int64_t> wave_row_;
    std::vector<std::size_t> wave_rows_;
    std::vector<std::size_t> glitching_rows_;
    std::vector<std::size_t> redraw_order_;
    FinalColorMap base_colors_;
    FinalColorMap final_colors_;
    std::int64_t frame_count_ = 0;
    VhsTapePhase phase_ = VhsTapePhase::Glitch;
    bool redraw_started_ = false;
};

}  // namespace rilk
