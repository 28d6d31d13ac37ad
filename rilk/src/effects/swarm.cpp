/*
 * Plans the flight of the whole text up front, then lets events play most of it. build cuts the
 * characters into swarms, picks the areas for each, and gives every member a chain of paths
 * through those areas and home, with scenes and layers tied to the paths. next_frame releases
 * swarms one by one from the back of pending_swarms_ and keeps in area_path_id_ the furthest area
 * the active swarm has been led to, pulling other members along when one heads further. build has
 * to run first, because next_frame activates the paths by the ids that build gave them.
 */
#include "effects/swarm.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "utils/geometry.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

// constinit demands constant initialisation, so both defaults exist before any dynamic initialiser
// in the program could ask for them. add_options takes their text form.
constinit LazyDefault kSwarmSize{0.1};
constinit LazyDefault kSwarmCoordination{0.8};

constexpr std::int64_t kFlashSteps = 7;  // 8 colours from the base colour to the flash colour
constexpr std::size_t kFlashHold = 10;
constexpr std::int64_t kFinalSteps = 10;
// Ticks for each frame of the landing fade. Ten steps give 11 colours, counted as for the flash
// above, so a fade lasts 33 ticks.
constexpr std::int64_t kFinalTicks = 3;
constexpr double kAreaSpeed = 0.4;
constexpr double kInAreaSpeed = 0.18;
constexpr double kHomeSpeed = 0.45;
// Area paths are told from the other paths by this text in their id. next_frame searches for
// "swarm_area", and "0_swarm_area" is written out where the first area is meant, so these
// spellings have to change together.
constexpr std::string_view kAreaSuffix = "_swarm_area";

// One place to roam: members draw their targets from points. An area's number is its index in the
// swarm's list, not a field, and that number becomes the leading digit of its path id.
struct Area {
    Coord centre;
    std::vector<Coord> points;
};

// Areas are compared by the first digit of their path id alone.
std::int64_t area_number(std::string_view path_id) {
    // The digit is tested before the subtraction, since other characters would give a meaningless
    // number that still compares. "2_swarm_area" gives 2.
    if (path_id.empty() || path_id[0] < '0' || path_id[0] > '9')
        invariant_stop("path id must start with a digit");
    return path_id[0] - '0';
}

// Ties several actions to events of one path, in the order listed. It stops at the first failure
// and returns it; registrations made before that stay in place, which is acceptable here because
// build then fails as a whole.
Result<void> register_all(EngineCtx& ctx, CharId id,
                          std::initializer_list<std::pair<EventKind, EventAction>> actions,
                          const SharedId& path) {
    for (const auto& [kind, action] : actions) {
        Result<void> r = ctx.register_event(id, kind, EventTarget::path(path), action);
        if (!r) return r;
    }
    return {};
}

}  // namespace

Command SwarmConfig::add_options(Command cmd) {
    cmd.group("SwarmConfig");
    cmd.arg(Arg::list("base_color", kinds::color())
                .help("Space separated, unquoted, list of colors for the swarms")
                .default_values({"31a0d4"}));
    cmd.arg(Arg::single("flash_color", kinds::color())
                .help("Color for the character flash. Characters flash when moving")
                .default_value("f2ea79"));
    // The value is a fraction despite the help text: build multiplies the character count by it,
    // so 0.1 means a tenth of the text in each swarm.
    cmd.arg(Arg::single("swarm_size", kinds::unit_float())
                .help("Percent of total characters in each swarm")
                .default_value(kSwarmSize.text()));
    cmd.arg(Arg::single("swarm_coordination", kinds::unit_float())
                .help("Percent of characters in a swarm that move as a group")
                .default_value(kSwarmCoordination.text()));
    // An upper bound on distinct areas rather than an exact count, as build folds a centre that
    // comes up twice into one area.
    cmd.arg(Arg::single("swarm_area_count_range", kinds::int_range())
                .help("Range of the number of areas where characters will swarm")
                .default_value("2-4"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"31b900", "f0ff65"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("horizontal"));
    return cmd;
}

ArgResult<SwarmConfig> SwarmConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    // The names have to match those in add_options. Designated initialisers must also follow the
    // declaration order of the members, so a new option goes in the same place in both.
    SwarmConfig config{
        .base_color = read.many<Color>("base_color"),
        .flash_color = read.one<Color>("flash_color"),
        .swarm_size = read.one<double>("swarm_size"),
        .swarm_coordination = read.one<double>("swarm_coordination"),
        .swarm_area_count_range = read.one<IntRange>("swarm_area_count_range"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// size must be at least 1, or the loop would not advance. With 34 characters and size 10 the runs
// are 10, 10, 10 and 4; as 4 is below 5, the last joins its neighbour and the result is 10, 10,
// 14. With 35 characters the last run of 5 stays on its own.
std::vector<std::vector<CharId>> make_swarms(const std::vector<CharId>& reading_order,
                                             std::size_t size) {
    std::vector<std::vector<CharId>> swarms;
    for (std::size_t i = 0; i < reading_order.size(); i += size) {
        const std::size_t end = std::min(reading_order.size(), i + size);
        swarms.emplace_back(reading_order.begin() + static_cast<std::ptrdiff_t>(i),
                            reading_order.begin() + static_cast<std::ptrdiff_t>(end));
    }
    // Reached with an empty reading order. It also guards the back() call below, which is
    // undefined on an empty vector.
    if (swarms.empty()) invariant_stop("make_swarms: no swarms");
    if (swarms.back().size() < size / 2) {
        // A single run shorter than half of size means the whole text is that short. build avoids
        // this as long as swarm_size is at most 1, since size then does not exceed a non-empty
        // text.
        if (swarms.size() < 2) invariant_stop("no preceding swarm to merge into");
        std::vector<CharId> rest = std::move(swarms.back());
        swarms.pop_back();
        swarms.back().insert(swarms.back().end(), rest.begin(), rest.end());
    }
    return swarms;
}

std::optional<InputError> Swarm::build(EngineCtx& ctx) {
    const Result<Color> white = Color::parse("#ffffff");
    if (!white) invariant_stop("built-in colour does not parse");

    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();
    const std::size_t n = final.ids.size();
    // Halves go to the even neighbour: 5 characters at 0.5 give 2.5, which becomes 2. The next
    // line lifts a result of 0 to 1, which make_swarms needs.
    const std::int64_t wanted = round_half_even(static_cast<double>(n) * config_.swarm_size);
    const auto size = static_cast<std::size_t>(std::max<std::int64_t>(1, wanted));
    pending_swarms_ = make_swarms(final.ids, size);
    for (std::size_t i = 0; i < n; ++i) final_colors_.insert(final.ids[i], final.pairs[i]);

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Canvas& canvas = ctx.terminal.canvas;
    // Both radii follow the shorter canvas side. With 80 columns and 24 rows, m is 24, so centres
    // lie 12 apart and an area has radius 8. The inner max calls keep tiny canvases from getting a
    // radius of 0.
    const std::int64_t m = std::min(canvas.top, canvas.right);
    const std::int64_t circle_radius = std::max<std::int64_t>(1, m / 2);
    const std::int64_t area_radius = 2 * std::max<std::int64_t>(1, m / 6);
    // Circle points by centre, kept across swarms. The cached list is shuffled in place, so a
    // later use of the same centre starts from the order the last shuffle left; recomputing it
    // would change which points come out.
    std::unordered_map<Coord, std::vector<Coord>, CoordHash> circles;
    const Color& flash = config_.flash_color;

    // Members alike in symbol share their flash frames, and alike in symbol and final colour
    // their landing frames: made once, copied to the others. Flash frames last while the flash
    // colours do (with one base colour, for the whole text).
    KeyedFrames flash_frames;
    std::vector<Color> flash_frames_colours;
    KeyedFrames landing_frames;
    std::unordered_map<std::string, Gradient> landings;  // by final colour

    for (const std::vector<CharId>& swarm : pending_swarms_) {
        const Color& base = ctx.rng.choice(config_.base_color);
        const Gradient rise = two_stop_gradient(base, flash, kFlashSteps);
        // Eight colours up to the flash colour, ten frames held there, then the eight in reverse:
        // 26 frames of one tick each.
        std::vector<Color> flashes = rise.spectrum;
        flashes.insert(flashes.end(), kFlashHold, flash);
        flashes.insert(flashes.end(), rise.spectrum.rbegin(), rise.spectrum.rend());
        // flash_frames is keyed by symbol alone, so frames made for another base colour would be
        // found under the same key. Clearing on a change keeps them from being copied into this
        // swarm.
        if (flashes != flash_frames_colours) {
            flash_frames.clear();
            flash_frames_colours = flashes;
        }

        const Coord spawn = canvas.random_coord(ctx.rng, true, false);
        const std::int64_t area_count = ctx.rng.randint(config_.swarm_area_count_range.low,
                                                        config_.swarm_area_count_range.high);
        std::vector<Area> areas;
        // The first area is centred on the spawn point itself; only the later centres are looked
        // for on the canvas.
        Coord centre = spawn;
        for (std::int64_t pass = 0; pass < area_count; ++pass) {
            auto [it, fresh] = circles.try_emplace(centre);
            if (fresh) it->second = coords_on_circle(centre, circle_radius, 0, true);
            std::vector<Coord>& circle = it->second;
            ctx.rng.shuffle(circle);
            std::optional<Coord> next;
            // Takes the first point on the canvas from the shuffled circle, which amounts to a
            // random choice among those that qualify.
            for (const Coord& p : circle)
                if (canvas.contains(p)) {
                    next = p;
                    break;
                }
            // A circle may miss the canvas altogether, for instance around a distant spawn point.
            // Any cell of the canvas then serves as the next centre.
            if (!next) {
                const std::int64_t column = canvas.random_column(ctx.rng, false);
                next = Coord{column, canvas.random_row(ctx.rng, false)};
            }
            std::vector<Coord> points = coords_in_circle(centre, area_radius);
            // A walk can return to an earlier centre, since A lies on the circle around B when B
            // was picked from the circle around A. Such a return refreshes the existing entry, so
            // A, B, A yields two areas, numbered 0 and 1 without a gap.
            auto same = std::find_if(areas.begin(), areas.end(),
                                     [&](const Area& a) { return a.centre == centre; });
            if (same != areas.end())
                same->points = std::move(points);
            else
                areas.push_back(Area{centre, std::move(points)});
            centre = *next;
        }

        for (const CharId id : swarm) {
            Character& ch = ctx.terminal.character(id);
            ch.motion.coord = spawn;
            // Three paths an area and one home, two registrations an area and two home, and
            // then room for one a link of the chain (which chain_paths makes sure of, doubling
            // the list): room for them all at once, as the lists would regrow on the way,
            // moving what they hold.
            ch.motion.paths.reserve(ch.motion.paths.size() + 3 * areas.size() + 1);
            ch.event_registrations.reserve(ch.event_registrations.size() + 5 * areas.size() + 3);
            const SharedId flash_scene =
                ch.animation.new_scene(false, SyncMode::Distance, std::nullopt, "", ch.from_input);
            Scene& scene = scene_of(ctx, id, flash_scene);
            if (Result<void> r =
                    flash_frames.add(ch.symbol, scene,
                                     [&](Scene& made) -> Result<void> {
                                         for (const Color& colour : flashes)
                                             if (Result<void> f = made.add_frame(
                                                     ch.symbol, 1, ColorPair{colour, std::nullopt});
                                                 !f)
                                                 return f;
                                         return {};
                                     });
                !r)
                return InputError::other(r.error());

            std::vector<SharedId> chain;
            for (std::size_t k = 0; k < areas.size(); ++k) {
                const std::vector<Coord>& points = areas[k].points;
                // The index leads the id so that area_number can rank areas, and every member uses
                // the same ids. That lets next_frame send one member along the path of the same
                // name as another's.
                const std::string area_id = std::to_string(k) + std::string(kAreaSuffix);
                const Coord target = points[ctx.rng.randbelow(points.size())];
                Motion& motion = ctx.terminal.character(id).motion;
                Result<SharedId> area_path = motion.new_path(kAreaSpeed, EasingKind::OutSine,
                                                             std::nullopt, 0, false, area_id);
                if (!area_path) return InputError::other(area_path.error());
                if (auto w = path_of(ctx, id, area_path.value())
                                 .new_waypoint(target, std::nullopt, area_id);
                    !w)
                    return InputError::other(w.error());
                // The flash plays only on the way to an area and stops on arrival. Layer 1 lifts
                // the character while it travels; it stays there until the home path completes and
                // sets layer 0.
                if (Result<void> r = register_all(
                        ctx, id,
                        {{EventKind::PathActivated, EventAction::activate_scene(flash_scene)},
                         {EventKind::PathActivated, EventAction::set_layer(1)},
                         {EventKind::PathComplete, EventAction::deactivate_scene()}},
                        area_path.value());
                    !r)
                    return InputError::other(r.error());
                chain.push_back(area_path.value());
                // Two slower moves between random points of the same area make the member linger
                // before it heads on. They carry no flash events of their own.
                for (int visit = 0; visit < 2; ++visit) {
                    const Coord point = points[ctx.rng.randbelow(points.size())];
                    Motion& mo = ctx.terminal.character(id).motion;
                    // The number of paths already held serves as the new id. Starting from none,
                    // the first area has paths "0_swarm_area", "1" and "2", and the next has
                    // "1_swarm_area", "4" and "5". These plain numbers lack the area suffix, so
                    // next_frame does not take them for a move to a new area.
                    const std::size_t owned = mo.paths.size();
                    Result<SharedId> in_area =
                        mo.new_path(kInAreaSpeed, EasingKind::InOutSine, std::nullopt, 0, false,
                                    std::to_string(owned));
                    if (!in_area) return InputError::other(in_area.error());
                    if (auto w = path_of(ctx, id, in_area.value())
                                     .new_waypoint(point, std::nullopt, std::to_string(owned + 1));
                        !w)
                        return InputError::other(w.error());
                    chain.push_back(in_area.value());
                }
            }
            Result<SharedId> home = new_home_path(ctx, id, kHomeSpeed, EasingKind::InOutQuad);
            if (!home) return InputError::other(home.error());
            chain.push_back(home.value());

            Character& c = ctx.terminal.character(id);
            const SharedId final_scene =
                c.animation.new_scene(false, std::nullopt, std::nullopt, "", c.from_input);
            Scene& landing = scene_of(ctx, id, final_scene);
            const ColorPair& pair = final_colors_.at(id);
            const std::vector<std::string> symbol{c.symbol};
            Result<void> added;
            if (!dynamic) {
                if (!pair.fg) invariant_stop("gradient mapping fg");
                std::string fg_key;
                append_color_key(fg_key, pair.fg);
                // The key joins symbol and colour, because a landing frame depends on both. The
                // fade itself depends on the colour alone, so landings shares one gradient among
                // different symbols.
                added = landing_frames.add(c.symbol + '\n' + fg_key, landing, [&](Scene& made) {
                    auto [fade, fresh] = landings.try_emplace(fg_key);
                    if (fresh) fade->second = two_stop_gradient(flash, *pair.fg, kFinalSteps);
                    return made.add_gradient_frames(symbol, kFinalTicks, &fade->second, nullptr);
                });
            } else if (!pair.fg && !pair.bg) {
                // A character that came without colours fades from the flash colour to white, then
                // gets a last frame with no colour at all, so it ends as it was in the input.
                const Gradient fg = two_stop_gradient(flash, white.value(), kFinalSteps);
                added = landing.add_gradient_frames(symbol, kFinalTicks, &fg, nullptr);
                if (added) added = landing.add_frame(c.symbol, kFinalTicks, std::nullopt);
            } else {
                // Only the colours the input gave are faded; a missing one is passed as null, so a
                // character with just a background gets no invented foreground.
                std::optional<Gradient> fg, bg;
                if (pair.fg) fg = two_stop_gradient(flash, *pair.fg, kFinalSteps);
                if (pair.bg) bg = two_stop_gradient(flash, *pair.bg, kFinalSteps);
                added = landing.add_gradient_frames(symbol, kFinalTicks, fg ? &*fg : nullptr,
                                                    bg ? &*bg : nullptr);
            }
            if (!added) return InputError::other(added.error());

            // Registered only now because the events need the ids of both the landing scene and
            // the home path. Heading home flashes like a flight to an area, and arrival swaps the
            // flash for the landing fade.
            if (Result<void> r = register_all(
                    ctx, id,
                    {{EventKind::PathComplete, EventAction::activate_scene(final_scene)},
                     {EventKind::PathComplete, EventAction::set_layer(0)},
                     {EventKind::PathActivated, EventAction::activate_scene(flash_scene)}},
                    home.value());
                !r)
                return InputError::other(r.error());
            // The order of chain is the itinerary: for each area its entry path and two visits,
            // then home. Two areas make 7 paths.
            if (Result<void> r = ctx.chain_paths(id, chain, false); !r)
                return InputError::other(r.error());
        }
    }
    release_next_ = true;
    area_path_id_ = SharedId("0_swarm_area");
    return std::nullopt;
}

std::optional<std::string> Swarm::next_frame(EngineCtx& ctx) {
    // Both conditions are needed: the last swarm leaves the pending list long before its members
    // have landed.
    if (pending_swarms_.empty() && ctx.active.count == 0) return std::nullopt;
    if (!pending_swarms_.empty() && release_next_) {
        release_next_ = false;
        active_swarm_ = std::move(pending_swarms_.back());
        pending_swarms_.pop_back();
        // Back to area 0 for the new swarm. Left at the previous swarm's furthest area, it would
        // hide this swarm's early moves from the comparison below.
        area_path_id_ = SharedId("0_swarm_area");
        for (const CharId id : active_swarm_) {
            ctx.activate_path(*this, id, area_path_id_.view());
            ctx.terminal.set_visible(id, true);
            ctx.active.insert(id);
        }
    }
    // The count also covers stragglers of earlier swarms. With 10 members and 2 stragglers it
    // starts at 12 and has to drop to 9 before the next swarm is due. The flag then stays set
    // until the next call that releases one.
    if (ctx.active.count < active_swarm_.size()) release_next_ = true;

    for (std::size_t i = 0; i < active_swarm_.size(); ++i) {
        const std::optional<SharedId>& path =
            ctx.terminal.character(active_swarm_[i]).motion.active_path;
        if (!path || *path == area_path_id_) continue;
        const std::string_view p = path->view();
        // This test comes before area_number, which stops on an id without a leading digit. It
        // also leaves out the numbered paths inside an area.
        if (p.find("swarm_area") == std::string_view::npos) continue;
        // Only a move to a further area leads the swarm; a member still bound for an earlier one
        // does not pull the others back.
        if (area_number(p) <= area_number(area_path_id_.view())) continue;
        area_path_id_ = *path;
        for (std::size_t j = 0; j < active_swarm_.size(); ++j) {
            if (j == i) continue;
            // Each other member gets its own draw, so at 0.8 about four in five follow. A follower
            // drops whatever path it was on, including visits it had not finished; the rest carry
            // on with their own chain.
            if (config_.swarm_coordination > ctx.rng.random())
                ctx.activate_path(*this, active_swarm_[j], area_path_id_.view());
        }
        // At most one member leads per tick. Going on would test members that have just been
        // redirected.
        break;
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
