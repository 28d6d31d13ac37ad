#pragma once
// spotlights: the text stands dimmed while a few beams roam over it, lighting what they touch;
// then the beams meet in the centre and the last one widens until it covers the canvas.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/args.hpp"
#include "cli/value_kinds.hpp"
#include "engine/active_characters.hpp"
#include "engine/effect.hpp"
#include "utils/graphics.hpp"

namespace rilk {

struct SpotlightsConfig {
    double beam_width_ratio = 0.0;
    double beam_falloff = 0.0;
    std::int64_t search_duration = 0;
    FloatRange search_speed_range;
    std::int64_t spotlight_count = 0;
    std::vector<Color> final_gradient_stops;
    std::vector<std::int64_t> final_gradient_steps;
    GradientDirection final_gradient_direction = GradientDirection::Vertical;

    static Command add_options(Command subcommand);
    static ArgResult<SpotlightsConfig> from_matches(ArgMatches& matches);
};

// The looks of one input character: full light and outside every beam.
struct SpotlightColors {
    std::optional<Color> final_fg;
    std::optional<Color> final_bg;
    std::optional<Color> dim_fg;
    std::optional<Color> dim_bg;
};

class Spotlights : public Effect {
  public:
    explicit Spotlights(SpotlightsConfig config) : config_(std::move(config)) {}

    std::optional<InputError> build(EngineCtx& ctx) override;
    std::optional<std::string> next_frame(EngineCtx& ctx) override;

    const SpotlightsConfig& config() const { return config_; }
    const std::vector<CharId>& spotlight_ids() const { return spotlight_ids_; }
    const ActiveCharacters& lit() const { return lit_; }
    std::int64_t radius() const { return radius_; }
    std::int64_t search_countdown() const { return search_countdown_; }
    bool searching() const { return searching_; }
    bool expanding() const { return expanding_; }
    bool done() const { return done_; }
    // The looks of an input character (nullptr for any other id).
    const SpotlightColors* colors_of(CharId id) const;

  private:
    void gather_lit(EngineCtx& ctx);
    void restore_unlit(EngineCtx& ctx, bool dynamic);
    void light(EngineCtx& ctx, bool dynamic);

    SpotlightsConfig config_;
    ActiveCharacters lit_;
    ActiveCharacters spare_lit_;
    std::vector<CharId> spotlight_ids_;
    std::vector<std::optional<SpotlightColors>> colors_;  // by CharId
    std::vector<CharId> walk_;                            // storage reused by every tick

    // What light() last gave a character: its distance to the nearest spotlight (valid while
    // `round` is distance_round_) and the brightness it shows, kShownFull for the unscaled
    // final colours, kShownPlain for the input's own, kShownOther after anything else.
    static constexpr double kShownOther = -1.0;
    static constexpr double kShownFull = 2.0;
    static constexpr double kShownPlain = 3.0;
    struct LitState {
        double distance = 0.0;
        double shown = kShownOther;
        std::uint64_t round = 0;
    };
    std::vector<LitState> lit_state_;  // by CharId
    // The spotlights' positions the distances were measured from; a move starts a new round.
    std::vector<Coord> last_spot_coords_;
    std::vector<Coord> spot_coords_;
    std::uint64_t distance_round_ = 1;
    std::int64_t radius_ = 1;
    std::int64_t search_countdown_ = 0;
    bool searching_ = true;
    bool expanding_ = false;
    bool done_ = false;
};

}  // namespace rilk
