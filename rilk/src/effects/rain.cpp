/*
 * Lets every character fall down its own column as a coloured drop and turn into its symbol on
 * landing. build prepares a falling scene, a landing scene and a path home for each character,
 * with an event that switches scenes when the path completes, and then sorts the ids into rows.
 * next_frame takes the lowest row into pending_, releases one or two random drops from it per tick
 * and goes on until no drop is waiting or active. The three helpers work only on the lists and
 * context passed to them, so other effects can use them with their own.
 */
#include "effects/rain.hpp"

#include <algorithm>
#include <utility>

#include "cli/reading.hpp"

namespace rilk {
namespace {

constexpr std::int64_t kFadeSteps = 7;
constexpr std::int64_t kLandingFrameTicks = 3;

}  // namespace

// from_matches reads the options back by these names, so a renamed option has to be changed in
// both places.
Command RainConfig::add_options(Command cmd) {
    cmd.group("RainConfig");
    cmd.arg(Arg::list("rain_colors", kinds::color())
                .help("List of colors for the rain drops. Colors are randomly chosen from the list")
                .default_values({"00315C", "004C8F", "0075DB", "3F91D9", "78B9F2", "9AC8F5",
                                 "B8D8F8", "E3EFFC"}));
    cmd.arg(Arg::single("movement_speed", kinds::float_range())
                .help("Falling speed range of the rain drops")
                .default_value("0.33-0.57"));
    cmd.arg(Arg::list("rain_symbols", kinds::symbol())
                .help("Space separated list of symbols to use for the rain drops. Symbols are "
                      "randomly chosen from the list")
                .default_values({"o", ".", ",", "*", "|"}));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"488bff", "b2e7de", "57eaf7"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("diagonal"));
    cmd.arg(Arg::single("movement_easing", kinds::easing())
                .help("Easing function to use for character movement")
                .default_value("in_quart"));
    return cmd;
}

ArgResult<RainConfig> RainConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    RainConfig config{
        .rain_colors = read.many<Color>("rain_colors"),
        .movement_speed = read.one<FloatRange>("movement_speed"),
        .rain_symbols = read.many<std::string>("rain_symbols"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
        .movement_easing = read.one<Easing>("movement_easing"),
    };
    return read.finish(std::move(config));
}

// A stable sort by row only keeps each row's ids in the order they come, which appending them to
// their row's list in that order does too: the sort read two characters' records, spread over
// megabytes, at each of its comparisons.
void group_rows(EngineCtx& ctx, std::vector<CharId>& ids,
                std::map<std::int64_t, std::vector<CharId>>& rows) {
    // Ids mostly come a row at a time.
    std::vector<CharId>* list = nullptr;
    std::int64_t list_row = 0;
    for (const CharId id : ids) {
        const std::int64_t row = ctx.terminal.character(id).input_coord.row;
        // The map is searched only when the row changes: rows 3, 3, 1, 3 cost three lookups and
        // leave three ids under 3 and one under 1. The pointer stays valid meanwhile, because
        // inserting into a std::map does not move its other elements.
        if (list == nullptr || row != list_row) {
            list = &rows[row];
            list_row = row;
        }
        list->push_back(id);
    }
    // The list must end up empty, since load_lowest_row brings in a row only when nothing is
    // pending.
    ids.clear();
}

void load_lowest_row(std::vector<CharId>& pending,
                     std::map<std::int64_t, std::vector<CharId>>& rows) {
    // A row is thus used up before the next one is loaded. Rows count upwards from the bottom and
    // the map is sorted by row, so its first entry is the lowest.
    if (!pending.empty() || rows.empty()) return;
    auto lowest = rows.begin();
    pending = std::move(lowest->second);
    rows.erase(lowest);
}

void release_random(EngineCtx& ctx, std::vector<CharId>& pending, std::int64_t count) {
    for (std::int64_t i = 0; i < count && !pending.empty(); ++i) {
        // The upper bound is exclusive: five pending ids give an index from 0 to 4. Nothing is
        // drawn once the list is empty.
        const auto at = ctx.rng.randrange(0, static_cast<std::int64_t>(pending.size()));
        const CharId id = pending[static_cast<std::size_t>(at)];
        // erase keeps the order of the remaining ids. Filling the gap with the last id would be
        // cheaper but would change which drops the same random numbers pick.
        pending.erase(pending.begin() + at);
        ctx.terminal.set_visible(id, true);
        ctx.active.insert(id);
    }
}

std::optional<InputError> Rain::build(EngineCtx& ctx) {
    // Every character draws from both lists; a record made in code may leave one empty.
    if (auto e = require_items(config_.rain_colors, "rain_colors", "colour")) return e;
    if (auto e = require_items(config_.rain_symbols, "rain_symbols", "symbol")) return e;
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors& final = made.value();
    // ids and pairs run in parallel, one pair for each id at the same index.
    for (std::size_t i = 0; i < final.ids.size(); ++i)
        final_colors_.insert(final.ids[i], final.pairs[i]);

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const std::int64_t top = ctx.terminal.canvas.top;

    for (const CharId id : final.ids) {
        Character& ch = ctx.terminal.character(id);
        const std::vector<std::string> symbol{ch.symbol};
        // One colour serves both the falling drop and the start of the landing fade, so the colour
        // does not jump on landing. The draws go colour, symbol, speed for each character; another
        // order would give a different rain from the same generator state.
        const Color drop_color = ctx.rng.choice(config_.rain_colors);
        const SharedId falling =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        const std::string& drop_symbol = ctx.rng.choice(config_.rain_symbols);
        Result<void> added =
            scene_of(ctx, id, falling).add_frame(drop_symbol, 1, ColorPair{drop_color, {}});
        if (!added) return InputError::other(added.error());

        const SharedId landing =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        Scene& landing_scene = scene_of(ctx, id, landing);
        const ColorPair& pair = final_colors_.at(id);
        if (dynamic) {
            std::optional<Gradient> fg, bg;
            if (pair.fg) fg = two_stop_gradient(drop_color, *pair.fg, kFadeSteps);
            if (pair.bg) bg = two_stop_gradient(drop_color, *pair.bg, kFadeSteps);
            // With neither input colour there is no gradient to build frames from, so the symbol
            // lands in a single frame without colours.
            if (!fg && !bg)
                added = landing_scene.add_frame(ch.symbol, kLandingFrameTicks, std::nullopt);
            else
                added = landing_scene.add_gradient_frames(symbol, kLandingFrameTicks,
                                                          fg ? &*fg : nullptr, bg ? &*bg : nullptr);
        } else {
            if (!pair.fg) invariant_stop("gradient mapping fg");
            const Gradient fg = two_stop_gradient(drop_color, *pair.fg, kFadeSteps);
            added = landing_scene.add_gradient_frames(symbol, kLandingFrameTicks, &fg, nullptr);
        }
        if (!added) return InputError::other(added.error());

        ctx.activate_scene(*this, id, falling.view());

        const double low = config_.movement_speed.low;
        const double high = config_.movement_speed.high;
        // Picks a point between low and high: for 0.33-0.57 a random value of 0.5 gives 0.45.
        // Equal ends always give that one speed.
        const double speed = low + ctx.rng.random() * (high - low);
        Character& drop = ctx.terminal.character(id);
        // A character whose home is the top row starts where it ends.
        drop.motion.coord = Coord{drop.input_coord.column, top};
        Result<SharedId> path = new_home_path(ctx, id, speed, config_.movement_easing);
        if (!path) return InputError::other(path.error());
        // Registered before the path is activated, so the switch to the landing scene is in place
        // whenever the path completes.
        if (Result<void> r =
                ctx.register_event(id, EventKind::PathComplete, EventTarget::path(path.value()),
                                   EventAction::activate_scene(landing));
            !r)
            return InputError::other(r.error());
        ctx.activate_path(*this, id, path.value().view());
        pending_.push_back(id);
    }
    // pending_ only collected the ids up to here. This empties it into row_groups_, and the first
    // next_frame loads the lowest row back.
    group_rows(ctx, pending_, row_groups_);
    return std::nullopt;
}

std::optional<std::string> Rain::next_frame(EngineCtx& ctx) {
    // Drops still falling or fading keep the effect going after the last release.
    if (row_groups_.empty() && pending_.empty() && ctx.active.count == 0) return std::nullopt;
    load_lowest_row(pending_, row_groups_);
    // If two are drawn and only one drop is left, just that one goes; the next row waits for the
    // following tick.
    if (!pending_.empty()) release_random(ctx, pending_, ctx.rng.randint(1, 2));
    return finish_tick(ctx, *this);
}

}  // namespace rilk
