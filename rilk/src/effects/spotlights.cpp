/*
 * Moves a few beam characters over dimmed text and recolours what lies under them, tick by tick.
 * build() gives each beam a chain of search paths and a centre path, and stores a full and a dim
 * look for each input character. next_frame() collects the characters now under a beam, dims those
 * that left, lights the rest by distance and then advances the phase: search, converge, expand,
 * done. Two sets are swapped each tick so that the last one can be compared with the new one. The
 * beams' coordinates and the radius are the state that ties these steps together.
 */
#include "effects/spotlights.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "effects/common.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"
#include "utils/pause_point.hpp"

namespace rilk {
namespace {

constinit LazyDefault kBeamWidthRatio{2.0};
constinit LazyDefault kBeamFalloff{0.3};
constinit LazyDefault kSearchDuration{550};
constinit LazyDefault kSpotlightCount{3};

constexpr std::size_t kSearchWaypoints = 11;
// light() uses the same 0.2 as its lowest brightness, so the faint rim of a beam meets the dimmed
// text without a visible step.
constexpr double kDimFactor = 0.2;
constexpr double kCenterSpeed = 0.5;

// Waypoints far apart make the beams sweep the canvas instead of circling one spot.
Coord next_waypoint(Rng& rng, const Canvas& canvas, Coord previous) {
    // Integer division: a right edge of 80 asks for at least 20 cells, and one below 4 asks for 0,
    // so the first draw is accepted.
    const double min_distance = static_cast<double>(canvas.right / 4);
    while (true) {
        const std::int64_t column = rng.randint(canvas.left, canvas.right);
        const std::int64_t row = rng.randint(canvas.bottom, canvas.top);
        // Plain cell distance, with rows counted like columns; light() measures differently and
        // doubles the rows.
        const double distance = std::hypot(static_cast<double>(column - previous.column),
                                           static_cast<double>(row - previous.row));
        if (distance >= min_distance) return Coord{column, row};
    }
}

// A space with an input colour does not count as blank, since its background can show.
bool is_blank(const Character& ch) {
    return ch.symbol == " " && !ch.animation.input_fg && !ch.animation.input_bg;
}

// An absent colour stays absent, so scaling never gives a character a background it did not have.
std::optional<Color> scaled(const std::optional<Color>& color, double factor) {
    if (!color) return std::nullopt;
    return scale_lightness(*color, factor);
}

}  // namespace

Command SpotlightsConfig::add_options(Command cmd) {
    cmd.group("SpotlightsConfig");
    cmd.arg(Arg::single("beam_width_ratio", kinds::positive_float())
                .help("Width of the beam of light as min(width, height) // n of the input text. "
                      "Values less than 1 are raised to 1")
                .default_value(kBeamWidthRatio.text()));
    cmd.arg(Arg::single("beam_falloff", kinds::non_negative_float())
                .help("Distance from the edge of the beam where the brightness begins to fall "
                      "off, as a percentage of total beam width")
                .default_value(kBeamFalloff.text()));
    cmd.arg(Arg::single("search_duration", kinds::positive_int())
                .help("Duration of the search phase, in frames, before the spotlights converge "
                      "in the center")
                .default_value(kSearchDuration.text()));
    cmd.arg(Arg::single("search_speed_range", kinds::float_range())
                .help("Range of speeds for the spotlights during the search phase")
                .default_value("0.35-0.75"));
    cmd.arg(Arg::single("spotlight_count", kinds::positive_int())
                .help("Number of spotlights to use")
                .default_value(kSpotlightCount.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"ab48ff", "e7b2b2", "fffebd"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

// The option names must match add_options(). Errors from single reads surface through finish(), so
// the config must not be used before that.
ArgResult<SpotlightsConfig> SpotlightsConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    SpotlightsConfig config{
        .beam_width_ratio = read.one<double>("beam_width_ratio"),
        .beam_falloff = read.one<double>("beam_falloff"),
        .search_duration = read.one<std::int64_t>("search_duration"),
        .search_speed_range = read.one<FloatRange>("search_speed_range"),
        .spotlight_count = read.one<std::int64_t>("spotlight_count"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

const SpotlightColors* Spotlights::colors_of(CharId id) const {
    // Two cases give nullptr: an id past the end, and a gap that build() left while growing the
    // vector for a higher id. The pointer leads into colors_ and would dangle if the vector grew,
    // which happens in build() alone.
    if (id >= colors_.size() || !colors_[id]) return nullptr;
    return &*colors_[id];
}

std::optional<InputError> Spotlights::build(EngineCtx& ctx) {
    const Color grey = Color::parse("#808080").value();
    const Canvas canvas = ctx.terminal.canvas;
    const FloatRange speeds = config_.search_speed_range;

    for (std::int64_t n = 0; n < config_.spotlight_count; ++n) {
        const Coord start = canvas.random_coord(ctx.rng, true, false);
        // The added character serves as a moving point: gather_lit() and light() read its
        // coordinate, and nothing here makes it visible.
        const CharId id = ctx.terminal.add_character("O", start);
        spotlight_ids_.push_back(id);

        std::vector<Coord> waypoints;
        waypoints.reserve(kSearchWaypoints);
        const std::int64_t first_column = canvas.random_column(ctx.rng, false);
        const std::int64_t first_row = canvas.random_row(ctx.rng, false);
        waypoints.push_back(Coord{first_column, first_row});
        // Each waypoint is drawn relative to the one just added, so consecutive stops lie apart
        // while later ones may return to an earlier area.
        while (waypoints.size() < kSearchWaypoints)
            waypoints.push_back(next_waypoint(ctx.rng, canvas, waypoints.back()));

        std::vector<SharedId> path_ids;
        path_ids.reserve(kSearchWaypoints);
        for (std::size_t i = 0; i < kSearchWaypoints; ++i) {
            // A new speed for each leg, linear between the bounds: with the default range
            // 0.35-0.75 a draw of 0.5 gives 0.55.
            const double speed = speeds.low + ctx.rng.random() * (speeds.high - speeds.low);
            Result<SharedId> path = ctx.terminal.character(id).motion.new_path(
                speed, Easing(EasingKind::InOutQuad), std::nullopt, 0, false, std::to_string(i));
            if (!path) return InputError::other(path.error());
            // Each search leg gets its own random control coordinate; the centre path further down
            // passes none.
            const Coord control = canvas.random_coord(ctx.rng, true, false);
            Result<WaypointKey> waypoint =
                path_of(ctx, id, path.value())
                    .new_waypoint(waypoints[i], std::vector<Coord>{control}, "");
            if (!waypoint) return InputError::other(waypoint.error());
            // Moved out last, because path_of() above still needs the id.
            path_ids.push_back(std::move(path).value());
        }
        // Thanks to the chain, activating path "0" is enough to start the search; the later legs
        // follow without help from next_frame().
        if (Result<void> chained = ctx.chain_paths(id, path_ids, true); !chained)
            return InputError::other(chained.error());

        // Left out of the chain on purpose: next_frame() activates it by the name "center" when
        // the countdown runs out.
        Result<SharedId> center = ctx.terminal.character(id).motion.new_path(
            kCenterSpeed, Easing(EasingKind::InOutSine), std::nullopt, 0, false, "center");
        if (!center) return InputError::other(center.error());
        Result<WaypointKey> waypoint =
            path_of(ctx, id, center.value())
                .new_waypoint(Coord{canvas.center_column, canvas.center_row}, std::nullopt, "");
        if (!waypoint) return InputError::other(waypoint.error());
    }

    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    std::vector<CharId> ids =
        ctx.terminal.select_characters(Terminal::CharacterSelection::input_only());
    // In ascending order colors_ only grows at its end as the loop runs; skipped ids remain empty
    // slots.
    std::sort(ids.begin(), ids.end());
    for (const CharId id : ids) {
        pause_point();
        Character& ch = ctx.terminal.character(id);
        SpotlightColors looks;
        if (dynamic) {
            // Grey stands in for a missing input foreground while the beams search and converge.
            // Once they expand, restore_unlit() and light() show such characters with their input
            // background and no foreground of their own.
            looks.final_fg = ch.animation.input_fg ? *ch.animation.input_fg : grey;
            looks.final_bg = ch.animation.input_bg;
            looks.dim_fg = scale_lightness(*looks.final_fg, kDimFactor);
            looks.dim_bg = scaled(ch.animation.input_bg, kDimFactor);
        } else {
            const Color* color = final.color_at(ch.input_coord);
            // Every input character is expected to have a mapped colour; unlike the smoke effect,
            // there is no black fallback.
            if (color == nullptr) invariant_stop("spotlights: character outside the colour map");
            looks.final_fg = *color;
            looks.dim_fg = scale_lightness(*color, kDimFactor);
        }
        ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt,
                                    ColorPair{looks.dim_fg, looks.dim_bg});
        if (id >= colors_.size()) colors_.resize(static_cast<std::size_t>(id) + 1);
        // The move must follow set_appearance(), which still reads the dim colours.
        colors_[id] = std::move(looks);
        ctx.terminal.set_visible(id, true);
    }

    const double m = static_cast<double>(std::min(canvas.top, canvas.right));
    // On an 80 by 24 canvas m is 24: ratio 2.0 gives radius 12, ratio 0.5 gives 48 and is capped
    // at 24, ratio 50 gives 0 and is raised to 1. The lower bound also keeps gather_lit() from
    // dividing by zero.
    radius_ = std::max<std::int64_t>(
        1, trunc_saturating(std::min(std::floor(m / config_.beam_width_ratio), m)));

    search_countdown_ = config_.search_duration;
    searching_ = true;
    expanding_ = false;
    done_ = false;
    for (const CharId id : spotlight_ids_) {
        ctx.activate_path(*this, id, "0");
        ctx.active.insert(id);
    }
    return std::nullopt;
}

// Fills spare_lit_ with the non-blank characters under any beam; lit_ still holds the previous
// tick's set until next_frame() swaps them.
void Spotlights::gather_lit(EngineCtx& ctx) {
    spare_lit_.clear();
    const double r = static_cast<double>(radius_);
    // The beam is half as tall as it is wide, which looks roughly round in a terminal, where cells
    // are about twice as high as wide.
    const double half = r * 0.5;
    // Only canvas cells hold characters: the ellipse is clipped to the canvas before any
    // lookup, which matters once it grows past the canvas's edges.
    const Canvas& canvas = ctx.terminal.canvas;
    for (const CharId spot : spotlight_ids_) {
        const Coord center = std::as_const(ctx.terminal).character(spot).motion.coord;
        // Clipping leaves an empty range when a beam lies wholly beside the canvas, so it then
        // lights nothing.
        const std::int64_t first_column = std::max(center.column - radius_, canvas.left);
        const std::int64_t last_column = std::min(center.column + radius_, canvas.right);
        for (std::int64_t c = first_column; c <= last_column; ++c) {
            const double dx = static_cast<double>(c - center.column);
            // Half the ellipse's height in this column. With radius 12, dx 0 gives 6 rows each
            // way, dx 6 gives 5 (5.19 truncated) and dx 12 gives 0, the centre row alone. As dx
            // never exceeds the radius, the root's argument is not negative.
            const std::int64_t h =
                trunc_saturating(std::sqrt((1.0 - dx * dx / (r * r)) * (half * half)));
            const std::int64_t first_row = std::max(center.row - h, canvas.bottom);
            const std::int64_t last_row = std::min(center.row + h, canvas.top);
            for (std::int64_t row = first_row; row <= last_row; ++row) {
                const std::optional<CharId> found = ctx.terminal.character_at(Coord{c, row});
                if (!found || is_blank(std::as_const(ctx.terminal).character(*found))) continue;
                spare_lit_.insert(*found);
            }
        }
    }
}

// Dims the characters that were lit last tick and are not now. It needs gather_lit() to have run
// and the sets not yet to be swapped.
void Spotlights::restore_unlit(EngineCtx& ctx, bool dynamic) {
    walk_.clear();
    lit_.append_to(walk_);
    for (const CharId id : walk_) {
        if (spare_lit_.contains(id)) continue;
        Character& ch = ctx.terminal.character(id);
        const SpotlightColors* looks = colors_of(id);
        if (looks == nullptr) invariant_stop("spotlights: lit character without colours");
        ColorPair pair{looks->dim_fg, looks->dim_bg};
        // In the expansion under dynamic handling, a character without an input foreground gets
        // its input look back instead of dimmed grey.
        if (dynamic && !ch.animation.input_fg)
            pair = ColorPair{std::nullopt, ch.animation.input_bg};
        ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt, pair);
        // Forgets the remembered brightness. Otherwise a beam returning with the same value would
        // make light() skip the character and leave it dim.
        if (id < lit_state_.size()) lit_state_[id].shown = kShownOther;
    }
}

void Spotlights::light(EngineCtx& ctx, bool dynamic) {
    const double r = static_cast<double>(radius_);
    const double f = config_.beam_falloff;
    // Full light reaches this far: radius 12 and falloff 0.3 give 8.4. Falloff 0 makes it the
    // whole radius. A falloff above 1 makes it negative, so even the beam's centre is scaled: 1.5
    // gives about 0.67 there.
    const double inner = (1.0 - f) * r;
    // A character's distance to the nearest spotlight holds while no spotlight moves (the
    // whole expansion).
    spot_coords_.clear();
    for (const CharId spot : spotlight_ids_)
        spot_coords_.push_back(std::as_const(ctx.terminal).character(spot).motion.coord);
    // A change in the number of beams also counts as a move: when next_frame() drops all but the
    // first, the vectors differ in length and the distances are measured again. The swap keeps
    // both buffers for reuse.
    if (spot_coords_ != last_spot_coords_) {
        ++distance_round_;
        std::swap(spot_coords_, last_spot_coords_);
    }
    walk_.clear();
    spare_lit_.append_to(walk_);
    for (const CharId id : walk_) {
        // New entries start at round 0 and kShownOther, which match no current round and no
        // brightness, so a character's first visit computes both.
        if (id >= lit_state_.size()) lit_state_.resize(std::size_t{id} + 1);
        LitState& state = lit_state_[id];
        const Character& seen = std::as_const(ctx.terminal).character(id);
        if (state.round != distance_round_) {
            const Coord home = seen.input_coord;
            double d = std::numeric_limits<double>::infinity();
            // Doubling the rows turns the half-height ellipse of gather_lit() into a circle, so
            // its rim lies at distance r in every direction. Where beams overlap, the nearest one
            // decides.
            for (const Coord at : last_spot_coords_)
                d = std::min(d, std::hypot(static_cast<double>(home.column - at.column),
                                           2.0 * static_cast<double>(home.row - at.row)));
            state.distance = d;
            state.round = distance_round_;
        }
        const double d = state.distance;
        const bool plain = dynamic && !seen.animation.input_fg;
        // With radius 12 and falloff 0.3, distance 10 gives 1 - 1.6/3.6, about 0.56, and distance
        // 12 would give 0 and is held at 0.2. The two markers lie above 1 and so cannot be
        // mistaken for a scaled brightness.
        const double brightness = plain       ? kShownPlain
                                  : d > inner ? std::max(0.2, 1.0 - (d - inner) / (f * r))
                                              : kShownFull;
        // The same brightness gives the same colours, so the same look: the character shows it
        // already and is left as it is.
        if (brightness == state.shown) continue;
        state.shown = brightness;
        const SpotlightColors* looks = colors_of(id);
        if (looks == nullptr) invariant_stop("spotlights: lit character without colours");
        ColorPair pair{looks->final_fg, looks->final_bg};
        // plain must be tested first: brightness is then the marker 3.0, which must not reach
        // scaled() when the character also lies beyond inner.
        if (plain)
            pair = ColorPair{std::nullopt, seen.animation.input_bg};
        else if (d > inner)
            pair =
                ColorPair{scaled(looks->final_fg, brightness), scaled(looks->final_bg, brightness)};
        Character& ch = ctx.terminal.character(id);
        ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt, pair);
    }
}

// Draws with the positions left by the previous tick, then updates the phase, and finish_tick()
// comes last. The order gather, restore, light, swap is fixed, as each step reads the sets the one
// before left.
std::optional<std::string> Spotlights::next_frame(EngineCtx& ctx) {
    if (done_) return std::nullopt;

    gather_lit(ctx);
    // False until the beams expand, so the search treats input-coloured text like any other and
    // uses the stored looks.
    const bool dynamic =
        expanding_ && ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    restore_unlit(ctx, dynamic);
    light(ctx, dynamic);
    // The new set becomes lit_ for the next comparison; the old one is mere storage that
    // gather_lit() clears.
    std::swap(lit_, spare_lit_);

    if (searching_) {
        --search_countdown_;
        // With the default 550 the beams turn to the centre at the end of the 550th tick, whatever
        // leg they are on.
        if (search_countdown_ == 0) {
            for (const CharId id : spotlight_ids_) ctx.activate_path(*this, id, "center");
            searching_ = false;
        }
    }

    const bool moving = std::any_of(spotlight_ids_.begin(), spotlight_ids_.end(), [&](CharId id) {
        return std::as_const(ctx.terminal).character(id).motion.active_path.has_value();
    });
    // No active path is left once the last beam has arrived. From then on this branch runs each
    // tick: one beam remains and its radius grows by one.
    if (!moving) {
        if (spotlight_ids_.size() > 1) spotlight_ids_.resize(1);
        expanding_ = true;
        ++radius_;
        const double widest =
            static_cast<double>(std::max(ctx.terminal.canvas.top, ctx.terminal.canvas.right));
        // On an 80 by 24 canvas the limit is 53, so a radius of 12 takes 42 of these ticks to
        // reach 54. The current frame is still returned, and the next call ends the effect.
        if (static_cast<double>(radius_) > std::floor(widest / 1.5)) done_ = true;
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
