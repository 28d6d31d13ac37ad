/*
 * Shoots the text home in volleys from four launchers that move along the canvas border. build
 * gives each character a path home, adds the launchers at the corners and deals the characters
 * into their queues. Just the first launcher has a path, across the top edge; place_launchers
 * works out the other three positions from its column. In each tick next_frame restarts that path
 * if it has run out, places the launchers, and either counts down or calls fire_volley. It ends
 * when the queues are empty and the flights are over, after one last frame without launchers.
 */
#include "effects/orbittingvolley.hpp"

#include <algorithm>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

constinit LazyDefault kLauncherSpeed{0.8};
constinit LazyDefault kCharacterSpeed{1.5};
constinit LazyDefault kVolleySize{0.03};
constinit LazyDefault kLaunchDelay{30};

const char* const kPerimeterPath = "perimeter";
const char* const kInputPath = "input_path";
// Launchers use layer 2 and characters in flight layer 1; the event registered in build moves a
// character to layer 0 when it lands.
constexpr std::int64_t kLauncherLayer = 2;
constexpr std::int64_t kFlightLayer = 1;

// The colour is dereferenced without a test, so a caller has to rule out a failed map lookup
// first, as place_launchers does.
void show_in(EngineCtx& ctx, CharId id, const std::string& symbol, const Color* colour) {
    Character& ch = ctx.terminal.character(id);
    ch.animation.set_appearance(symbol, ch.from_input, std::nullopt,
                                ColorPair{*colour, std::nullopt});
}

}  // namespace

Command OrbittingVolleyConfig::add_options(Command cmd) {
    cmd.group("OrbittingVolleyConfig");
    cmd.arg(Arg::single("top_launcher_symbol", kinds::symbol())
                .help("Symbol for the top launcher")
                .default_value("█"));
    cmd.arg(Arg::single("right_launcher_symbol", kinds::symbol())
                .help("Symbol for the right launcher")
                .default_value("█"));
    cmd.arg(Arg::single("bottom_launcher_symbol", kinds::symbol())
                .help("Symbol for the bottom launcher")
                .default_value("█"));
    cmd.arg(Arg::single("left_launcher_symbol", kinds::symbol())
                .help("Symbol for the left launcher")
                .default_value("█"));
    cmd.arg(Arg::single("launcher_movement_speed", kinds::positive_float())
                .help("Orbitting speed of the launchers")
                .default_value(kLauncherSpeed.text()));
    cmd.arg(Arg::single("character_movement_speed", kinds::positive_float())
                .help("Speed of the launched characters")
                .default_value(kCharacterSpeed.text()));
    cmd.arg(Arg::single("volley_size", kinds::unit_float())
                .help("Percent of total input characters each launcher will fire per volley. "
                      "Lower limit of one character")
                .default_value(kVolleySize.text()));
    cmd.arg(Arg::single("launch_delay", kinds::non_negative_int())
                .help("Number of animation ticks to wait between volleys of characters")
                .default_value(kLaunchDelay.text()));
    cmd.arg(Arg::single("character_easing", kinds::easing())
                .help("Easing function to use for launched character movement")
                .default_value("out_sine"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"FFA15C", "44D492"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("radial"));
    return cmd;
}

// The initialisers have to keep the field order of the struct, and each name has to match its
// option in add_options. Errors come out through finish, not at the single reads.
ArgResult<OrbittingVolleyConfig> OrbittingVolleyConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    OrbittingVolleyConfig config{
        .top_launcher_symbol = read.one<std::string>("top_launcher_symbol"),
        .right_launcher_symbol = read.one<std::string>("right_launcher_symbol"),
        .bottom_launcher_symbol = read.one<std::string>("bottom_launcher_symbol"),
        .left_launcher_symbol = read.one<std::string>("left_launcher_symbol"),
        .launcher_movement_speed = read.one<double>("launcher_movement_speed"),
        .character_movement_speed = read.one<double>("character_movement_speed"),
        .volley_size = read.one<double>("volley_size"),
        .launch_delay = read.one<std::int64_t>("launch_delay"),
        .character_easing = read.one<Easing>("character_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> OrbittingVolley::build(EngineCtx& ctx) {
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();
    const Canvas& canvas = ctx.terminal.canvas;
    // The map spans the whole canvas rather than just the text, because the launchers look up
    // their colours on the border, where there may be no text.
    Result<CoordinateColorMap> canvas_map = final.final.gradient.coordinate_color_map(
        canvas.bottom, canvas.top, canvas.left, canvas.right, config_.final_gradient_direction);
    if (!canvas_map) return InputError::other(canvas_map.error());
    canvas_color_map_ = std::move(canvas_map).value();

    for (std::size_t i = 0; i < final.ids.size(); ++i) {
        const CharId id = final.ids[i];
        Character& ch = ctx.terminal.character(id);
        Result<SharedId> path =
            ch.motion.new_path(config_.character_movement_speed, config_.character_easing,
                               kFlightLayer, 0, false, kInputPath);
        if (!path) return InputError::other(path.error());
        // The destination is the one waypoint. The starting cell is left open, since it depends on
        // where the launcher stands when the character is fired.
        if (auto w = path_of(ctx, id, path.value()).new_waypoint(ch.input_coord, std::nullopt, "");
            !w)
            return InputError::other(w.error());
        if (Result<void> r =
                ctx.register_event(id, EventKind::PathComplete, EventTarget::path(path.value()),
                                   EventAction::set_layer(0));
            !r)
            return InputError::other(r.error());
        // The pairs run parallel to the ids, so index i fits both. The final colours are set
        // already, but the character is not made visible until fire_volley launches it.
        Character& shown = ctx.terminal.character(id);
        shown.animation.set_appearance(shown.symbol, shown.from_input, std::nullopt,
                                       final.pairs[i]);
    }

    const std::string* symbols[] = {&config_.top_launcher_symbol, &config_.right_launcher_symbol,
                                    &config_.bottom_launcher_symbol, &config_.left_launcher_symbol};
    // Clockwise from the top left, in the same order as the symbols, so k pairs a symbol with its
    // corner. This also puts the top launcher at index 0, which place_launchers and next_frame
    // take to be the one with the path.
    const Coord corners[] = {{canvas.left, canvas.top},
                             {canvas.right, canvas.top},
                             {canvas.right, canvas.bottom},
                             {canvas.left, canvas.bottom}};
    for (int k = 0; k < 4; ++k) {
        const CharId id = ctx.terminal.add_character(*symbols[k], corners[k]);
        ctx.terminal.character(id).layer = kLauncherLayer;
        ctx.terminal.set_visible(id, true);
        ctx.active.insert(id);
        launchers_.push_back(Launcher{id, {}});
    }

    const CharId main = launchers_.front().character;
    const Coord perimeter[] = {{canvas.left, canvas.top}, {canvas.right, canvas.top}};
    const Coord start = ctx.terminal.character(main).input_coord;
    const auto* match = std::find(std::begin(perimeter), std::end(perimeter), start);
    if (match == std::end(perimeter))
        invariant_stop("launcher input coord not on perimeter waypoint list");
    Result<SharedId> lap = ctx.terminal.character(main).motion.new_path(
        config_.launcher_movement_speed, std::nullopt, kLauncherLayer, 0, false, kPerimeterPath);
    if (!lap) return InputError::other(lap.error());
    Path& lap_path = path_of(ctx, main, lap.value());
    // The waypoints are taken in a circle from the launcher's own corner. Starting at the top left
    // gives first = 0 and the order top left, top right; an index of 1 would reverse it. The first
    // waypoint is thus the launcher's starting cell, to which next_frame returns it for each new
    // lap.
    const auto first = static_cast<std::size_t>(match - std::begin(perimeter));
    for (std::size_t i = 0; i < std::size(perimeter); ++i)
        if (auto w = lap_path.new_waypoint(perimeter[(first + i) % std::size(perimeter)],
                                           std::nullopt, "");
            !w)
            return InputError::other(w.error());
    ctx.activate_path(*this, main, lap.value().view());

    // k runs on from group to group, so the queues differ by at most one character: a group of
    // three goes to launchers 0, 1 and 2, and the next group begins at 3. Queues are emptied from
    // the front, so the centre of the text is fired first.
    std::size_t k = 0;
    for (const auto& group :
         ctx.terminal.characters_in_groups(Terminal::CharacterSelection::input_only(),
                                           Terminal::CharacterGroup::center_to_outside))
        for (const CharId id : group) launchers_[k++ % launchers_.size()].queue.push_back(id);

    launch_countdown_ = 0;
    return std::nullopt;
}

// The right, bottom and left launchers follow the top one round the border, each from its
// own corner towards the next one clockwise; all four take the gradient's colour where they
// stand.
void OrbittingVolley::place_launchers(EngineCtx& ctx) {
    const Canvas& canvas = ctx.terminal.canvas;
    const Coord main_at = ctx.terminal.character(launchers_[0].character).motion.coord;
    const Color* main_colour = canvas_color_map_.get(main_at);
    if (main_colour == nullptr) invariant_stop("main launcher coord outside gradient map");
    show_in(ctx, launchers_[0].character, config_.top_launcher_symbol, main_colour);

    // r is the main launcher's progress along the top edge, scaled to the height for the two side
    // launchers and to the width for the bottom one. On an 80 by 24 canvas with left and bottom at
    // 1, column 40 gives r = 0.5, along_column = 12 and along_row = 40. The right launcher is then
    // at row 12, the bottom one at column 40 and the left one at row 13.
    const double r = static_cast<double>(main_at.column) / static_cast<double>(canvas.right);
    const std::int64_t along_column = trunc_saturating(r * static_cast<double>(canvas.top));
    const std::int64_t along_row = trunc_saturating(r * static_cast<double>(canvas.right));
    for (std::size_t k = 1; k < launchers_.size(); ++k) {
        Character& ch = ctx.terminal.character(launchers_[k].character);
        const Coord corner = ch.input_coord;
        // A reference into the motion, so the assignments below move the launcher and the colour
        // lookup sees the new cell. The corner comes from input_coord, which does not move and so
        // still tells the launchers apart.
        Coord& at = ch.motion.coord;
        if (corner == Coord{canvas.right, canvas.top}) {
            // The limits in these branches matter at the end of a lap. With r = 1 and 24 rows, the
            // right launcher would come to row 0 and the left one to row 25, both outside the
            // colour map, where the lookup below stops the program.
            at = {canvas.right, std::max<std::int64_t>(1, canvas.top - along_column)};
        } else if (corner == Coord{canvas.right, canvas.bottom}) {
            at = {std::max<std::int64_t>(1, canvas.right - along_row), canvas.bottom};
        } else if (corner == Coord{canvas.left, canvas.bottom}) {
            at = {canvas.left, std::min(canvas.top, canvas.bottom + along_column)};
        }
        const Color* colour = canvas_color_map_.get(at);
        if (colour == nullptr) invariant_stop("launcher coord outside gradient map");
        show_in(ctx, launchers_[k].character, ch.symbol, colour);
    }
}

void OrbittingVolley::fire_volley(EngineCtx& ctx) {
    const auto n_input = static_cast<double>(ctx.terminal.input_ids.size());
    // The volley size is a share of the whole input for each volley, split over four launchers.
    // With 1000 characters and 0.03 that is 7.5, cut to 7 each, or 28 a volley. With 100
    // characters 0.75 is cut to 0 and raised to 1, without which nothing would ever be fired.
    const std::int64_t per_launcher =
        std::max<std::int64_t>(1, trunc_saturating(n_input * config_.volley_size * 0.25));
    for (Launcher& launcher : launchers_) {
        const Coord from = ctx.terminal.character(launcher.character).motion.coord;
        // The queue length goes in as the bound, since taking from an empty deque is undefined.
        // Queues can run out at different times.
        const std::size_t shots = bounded_repeats(per_launcher, launcher.queue.size());
        for (std::size_t i = 0; i < shots; ++i) {
            const CharId id = launcher.queue.front();
            launcher.queue.pop_front();
            // The position has to be set before the path is activated, so that the flight begins
            // at the launcher.
            ctx.terminal.character(id).motion.coord = from;
            ctx.activate_path(*this, id, kInputPath);
            ctx.terminal.set_visible(id, true);
            ctx.active.insert(id);
        }
    }
}

std::optional<std::string> OrbittingVolley::next_frame(EngineCtx& ctx) {
    // Before build there are no launchers, and front() on an empty vector is undefined.
    if (launchers_.empty()) return std::nullopt;
    const CharId main = launchers_.front().character;
    const bool queues_empty = std::all_of(launchers_.begin(), launchers_.end(),
                                          [](const Launcher& l) { return l.queue.empty(); });
    // Close only once no fired character is still in flight; the orbiting main launcher may
    // be the one active member left.
    const bool landed =
        ctx.active.count == 0 || (ctx.active.count == 1 && ctx.active.contains(main));
    if (queues_empty && landed) {
        // The first time through, the launchers are hidden and one more frame is returned to show
        // the finished text alone. The next call ends the effect.
        if (finished_) return std::nullopt;
        finished_ = true;
        for (const Launcher& launcher : launchers_)
            ctx.terminal.set_visible(launcher.character, false);
        return end_tick(ctx);
    }

    // No active path means that the lap is over. The launcher is put back on the first waypoint
    // before activation, as the path would otherwise set out from the far corner, and it rejoins
    // the active set so that it keeps moving.
    if (!ctx.terminal.character(main).motion.active_path) {
        Character& ch = ctx.terminal.character(main);
        const Path* lap = ch.motion.paths.get(kPerimeterPath);
        if (lap == nullptr) invariant_stop("perimeter path missing");
        if (lap->waypoints.empty()) invariant_stop("perimeter path has no waypoints");
        ch.motion.coord = lap->waypoints.front().coord;
        ctx.activate_path(*this, main, kPerimeterPath);
        ctx.active.insert(main);
    }
    // Has to follow the restart, so that the other three start their edges again with the main
    // launcher, and precede firing, which reads the launchers' positions.
    place_launchers(ctx);

    if (launch_countdown_ > 0) {
        --launch_countdown_;
    } else {
        fire_volley(ctx);
        // A delay of 30 lets 30 ticks pass without a shot, so volleys come 31 ticks apart; 0 fires
        // in every tick. build leaves the countdown at 0, so the first tick fires at once. The
        // option accepts no negative number, which the unsigned cast relies on.
        launch_countdown_ = static_cast<std::uint64_t>(config_.launch_delay);
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
