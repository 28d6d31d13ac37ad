/*
 * Cuts the text into shells and sends them up one after another, each character flying a chain of
 * three paths: rise, burst and landing. The build makes all the paths, but the scenes of the first
 * shell only; next_frame makes the others in small portions while the launch countdown runs.
 * Events carry a character from path to path and switch its scene along the way, so after a launch
 * the ticks only step it. shells_ and shell_looks_ are parallel stacks: the next shell is at the
 * back of both, and they must be popped together.
 */
#include "effects/fireworks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/geometry.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

constinit LazyDefault kExplodeAnywhere{false};
constinit LazyDefault kFireworkVolume{0.05};
constinit LazyDefault kLaunchDelay{45};
constinit LazyDefault kExplodeDistance{0.2};

constexpr std::string_view kRisePath = "apex_pth";
constexpr std::string_view kLandingPath = "input_pth";
constexpr std::string_view kFallScene = "fall_scn";
// Ids of the two named paths, which let prepare_scenes attach events to paths that prepare_flight
// made earlier, without passing their ids along.
const SharedId kRiseId{kRisePath};
const SharedId kLandingId{kLandingPath};
constexpr std::int64_t kFlightLayer = 2;
constexpr double kRiseSpeed = 0.35;
constexpr double kLandingSpeed = 0.6;
constexpr std::int64_t kMaxRadius = 15;
constexpr std::int64_t kFallRows = 7;
constexpr std::int64_t kSpectrumSteps = 5;
constexpr std::int64_t kFallSteps = 15;
constexpr std::int64_t kFallFrameTicks = 10;
constexpr std::int64_t kExplodeFrameTicks = 2;

// Characters of the next shell whose scenes are made at least in a tick while it waits for its
// launch; more when the ticks left need more. Kept small: the ticks before a launch step every
// shell in flight, and a character's scenes cost as much as hundreds of steps.
constexpr std::size_t kPreparedPerTick = 16;

// The first shell's scenes, made in the build, meet every kind of failure; one in a tick is a
// broken invariant.
void prepared_or_stop(const Result<void>& r) {
    if (!r) invariant_stop("firework scenes failed: " + r.error());
}

// Drops the waypoint key, which no caller here needs, and keeps the error, so that adding a
// waypoint can be checked like the other steps.
Result<void> as_void(Result<WaypointKey> waypoint) {
    if (!waypoint) return make_error(waypoint.error());
    return {};
}

}  // namespace

Command FireworksConfig::add_options(Command cmd) {
    cmd.group("FireworksConfig");
    cmd.arg(Arg::flag("explode_anywhere")
                .help("If set, fireworks explode anywhere in the canvas. Otherwise, fireworks "
                      "explode above highest settled row of text")
                .default_value(kExplodeAnywhere.text()));
    cmd.arg(Arg::list("firework_colors", kinds::color())
                .help("Space separated list of colors from which firework colors will be randomly "
                      "selected")
                .default_values({"88F7E2", "44D492", "F5EB67", "FFA15C", "FA233E"}));
    cmd.arg(Arg::single("firework_symbol", kinds::symbol())
                .help("Symbol to use for the firework shell")
                .default_value("o"));
    cmd.arg(Arg::single("firework_volume", kinds::unit_float())
                .help("Percent of total characters in each firework shell")
                .default_value(kFireworkVolume.text()));
    cmd.arg(Arg::single("launch_delay", kinds::non_negative_int())
                .help("Number of frames to wait between launching each firework shell. +/- 0-50 "
                      "percent randomness is applied to this value")
                .default_value(kLaunchDelay.text()));
    cmd.arg(Arg::single("explode_distance", kinds::unit_float())
                .help("Maximum distance from the firework shell origin to the explode waypoint as "
                      "a percentage of the total canvas width")
                .default_value(kExplodeDistance.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("horizontal"));
    return cmd;
}

// The strings must match the argument names in add_options.
ArgResult<FireworksConfig> FireworksConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    FireworksConfig config{
        .explode_anywhere = read.flag("explode_anywhere"),
        .firework_colors = read.many<Color>("firework_colors"),
        .firework_symbol = read.one<std::string>("firework_symbol"),
        .firework_volume = read.one<double>("firework_volume"),
        .launch_delay = read.one<std::int64_t>("launch_delay"),
        .explode_distance = read.one<double>("explode_distance"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Extends the line from centre to burst by half the radius, using integer division, so a radius of
// 15 adds 7. With centre (10,20), burst (14,20) and radius 10, half is 5, dist is 4 and f is 2.25,
// which gives outer (19,20), nine columns from the centre, and fall (19,13).
FireworkArc firework_arc(Coord center, Coord burst, std::int64_t explode_radius) {
    const double half = static_cast<double>(explode_radius / 2);
    const double dist = std::hypot(static_cast<double>(burst.column - center.column),
                                   static_cast<double>(burst.row - center.row));
    Coord outer = burst;
    // A burst on the centre has no direction and a distance of zero; the test avoids the division,
    // and outer stays on the burst point.
    if (burst != center && half + dist != 0.0) {
        const double f = (half + dist) / dist;
        outer = Coord{round_half_even(static_cast<double>(center.column) * (1.0 - f) +
                                      static_cast<double>(burst.column) * f),
                      round_half_even(static_cast<double>(center.row) * (1.0 - f) +
                                      static_cast<double>(burst.row) * f)};
    }
    // Only the fall row is held at 1 or above: an outer row of 5 would give -2 and becomes 1.
    return FireworkArc{outer,
                       Coord{outer.column, std::max<std::int64_t>(1, outer.row - kFallRows)}};
}

// Makes the three paths of one character and links them by events. Launch cell, apex row and
// circle are the shell's and shared by its members, while burst point and burst speed are drawn
// for each character. It must run before prepare_scenes, whose events refer to the rise and
// landing paths.
Result<void> Fireworks::prepare_flight(EngineCtx& ctx, CharId id, Coord launch,
                                       std::int64_t apex_row, const std::vector<Coord>& circle) {
    Character& ch = ctx.terminal.character(id);
    ch.motion.coord = launch;
    Result<SharedId> rise = ch.motion.new_path(kRiseSpeed, Easing(EasingKind::OutExpo),
                                               kFlightLayer, 0, false, kRisePath);
    if (!rise) return make_error(rise.error());
    const Coord apex{launch.column, apex_row};
    if (Result<void> r =
            as_void(path_of(ctx, id, rise.value()).new_waypoint(apex, std::nullopt, ""));
        !r)
        return r;

    // Between 0.2 and 0.4, so the members of a shell spread at different speeds.
    const double speed = 0.2 + 0.2 * ctx.rng.random();
    Result<SharedId> explode =
        ch.motion.new_path(speed, Easing(EasingKind::OutCirc), kFlightLayer, 0, false, "");
    if (!explode) return make_error(explode.error());
    // Drawn independently for each character, so several may get the same cell.
    const Coord burst = ctx.rng.choice(circle);
    Path& explode_path = path_of(ctx, id, explode.value());
    if (Result<void> r = as_void(explode_path.new_waypoint(burst, std::nullopt, "")); !r) return r;
    const FireworkArc arc = firework_arc(apex, burst, explode_radius_);
    // The second leg ends at the fall point; the outer point is handed over with it to bend the
    // leg and is not a waypoint of its own.
    if (Result<void> r =
            as_void(explode_path.new_waypoint(arc.fall, std::vector<Coord>{arc.outer}, ""));
        !r)
        return r;

    Result<SharedId> landing = ch.motion.new_path(kLandingSpeed, Easing(EasingKind::InOutQuart),
                                                  kFlightLayer, 0, false, kLandingPath);
    if (!landing) return make_error(landing.error());
    // The glide home is bent through the bottom row, in the column where the fall ended.
    if (Result<void> r = as_void(
            path_of(ctx, id, landing.value())
                .new_waypoint(ch.input_coord, std::vector<Coord>{{arc.outer.column, 1}}, ""));
        !r)
        return r;

    // Completion events chain rise to burst and burst to landing. The last one puts the character
    // back on layer 0, since all three paths run on the flight layer.
    if (Result<void> r =
            ctx.register_event(id, EventKind::PathComplete, EventTarget::path(rise.value()),
                               EventAction::activate_path(explode.value()));
        !r)
        return r;
    if (Result<void> r =
            ctx.register_event(id, EventKind::PathComplete, EventTarget::path(explode.value()),
                               EventAction::activate_path(landing.value()));
        !r)
        return r;
    if (Result<void> r =
            ctx.register_event(id, EventKind::PathComplete, EventTarget::path(landing.value()),
                               EventAction::set_layer(0));
        !r)
        return r;
    // The rise is activated already in the build, but the character is neither visible nor in
    // ctx.active until next_frame launches its shell.
    ctx.activate_path(*this, id, kRisePath);
    return {};
}

// Makes the launch, burst and fall scenes of one character, taking frames from `looks` where an
// equal set exists. All three must be ready before the shell starts, because the flight events
// activate them.
Result<void> Fireworks::prepare_scenes(EngineCtx& ctx, CharId id, const Color& shell_color,
                                       const Gradient& spectrum, SharedLooks& looks) {
    Character& ch = ctx.terminal.character(id);
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const std::string symbol = ch.symbol;
    const ColorPair& pair = final_colors_.at(id);
    // Dynamic handling allows a character without a foreground; otherwise the fall gradient below
    // would have no target.
    if (!dynamic && !pair.fg) invariant_stop("gradient mapping fg");

    const SharedId launch =
        ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
    Scene& launch_scene = scene_of(ctx, id, launch);
    // The launch frames use the firework symbol and the shell colour, nothing of the character
    // itself, so they need no key. That holds only because prepare_next_shell clears them when it
    // begins a new shell.
    Result<void> added = looks.launch.add(launch_scene, [&](Scene& scene) -> Result<void> {
        Result<void> r =
            scene.add_frame(config_.firework_symbol, 2, ColorPair{shell_color, std::nullopt});
        if (!r) return r;
        return scene.add_frame(config_.firework_symbol, 1, ColorPair{white_, std::nullopt});
    });
    if (!added) return added;
    // Looping belongs to the scene and not to the shared frames, so it is set for each character,
    // outside the callback that makes the frames.
    launch_scene.looping = true;

    std::string& key = looks.key;
    // One buffer serves both keys to save allocations. The burst key is shell colour plus symbol,
    // which is enough because the spectrum depends on the shell colour alone. Shells that drew the
    // same colour thus share their burst frames.
    key.clear();
    append_color_key(key, shell_color);
    key.append(symbol);
    const SharedId explode =
        ctx.terminal.character(id).animation.new_scene(false, SyncMode::Step, std::nullopt, "",
                                                       ch.from_input);
    added = looks.explode.add(key, scene_of(ctx, id, explode), [&](Scene& scene) {
        return scene.add_gradient_frames({symbol}, kExplodeFrameTicks, &spectrum, nullptr);
    });
    if (!added) return added;

    // Cuts the symbol off again and keeps the shell colour as the start of the fall key. The final
    // colours and the symbol then follow.
    key.resize(key.size() - symbol.size());
    append_color_key(key, pair.fg);
    // The background shapes the fall frames only under dynamic handling, so only there does it
    // have to be part of the key.
    if (dynamic) append_color_key(key, pair.bg);
    key.append(symbol);
    const SharedId fall = ctx.terminal.character(id).animation.new_scene(
        false, std::nullopt, std::nullopt, kFallScene, ch.from_input);
    added = looks.fall.add(key, scene_of(ctx, id, fall), [&](Scene& scene) -> Result<void> {
        if (!dynamic) {
            const Gradient fg = two_stop_gradient(shell_color, *pair.fg, kFallSteps);
            return scene.add_gradient_frames({symbol}, kFallFrameTicks, &fg, nullptr);
        }
        std::optional<Gradient> fg, bg;
        if (pair.fg) fg = two_stop_gradient(shell_color, *pair.fg, kFallSteps);
        if (pair.bg) bg = two_stop_gradient(shell_color, *pair.bg, kFallSteps);
        // With neither colour present there is no gradient to build, and a single uncoloured frame
        // stands in for the fade.
        if (!fg && !bg) return scene.add_frame(symbol, kFallFrameTicks, std::nullopt);
        return scene.add_gradient_frames({symbol}, kFallFrameTicks, fg ? &*fg : nullptr,
                                         bg ? &*bg : nullptr);
    });
    if (!added) return added;

    ctx.activate_scene(*this, id, launch.view());
    // The end of the rise starts both the burst path, registered in prepare_flight, and the burst
    // scene. The fall scene waits until the landing path is activated, so the burst colours last
    // through the arc and the fall.
    if (Result<void> r =
            ctx.register_event(id, EventKind::PathComplete, EventTarget::path(kRiseId),
                               EventAction::activate_scene(explode));
        !r)
        return r;
    return ctx.register_event(id, EventKind::PathActivated, EventTarget::path(kLandingId),
                              EventAction::activate_scene(fall));
}

// Works in two passes: the first cuts the shells and makes the paths, the second draws a colour
// for each shell and checks the symbols. Changing the order of the random draws changes the show a
// given random sequence produces.
std::optional<InputError> Fireworks::build(EngineCtx& ctx) {
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors& final = made.value();
    for (std::size_t i = 0; i < final.ids.size(); ++i)
        final_colors_.insert(final.ids[i], final.pairs[i]);

    const Canvas& canvas = ctx.terminal.canvas;
    const auto count = static_cast<double>(final.ids.size());
    // At least one character, or the cutting below would begin by storing an empty shell. 200
    // characters at 0.05 give shells of 10, while 5 characters give 0.25, which rounds to 0 and is
    // raised to 1.
    shell_size_ = std::max<std::int64_t>(1, round_half_even(count * config_.firework_volume));
    // Kept within 1 and 15: a right edge of 80 at 0.2 gives 16 and is cut to 15, one of 40 gives
    // 8.
    explode_radius_ = std::min<std::int64_t>(
        kMaxRadius, std::max<std::int64_t>(1, round_half_even(static_cast<double>(canvas.right) *
                                                              config_.explode_distance)));
    // Zero makes the first tick launch a shell.
    launch_countdown_ = 0;

    std::vector<CharId> shell;
    Coord launch;
    std::int64_t apex_row = 0;
    std::vector<Coord> circle;
    for (const CharId id : final.ids) {
        // A full shell is stored only when another character follows; the last one is stored after
        // the loop and may be short. 23 characters at size 10 give 10, 10 and 3, and the shell of
        // 3 is launched first.
        if (static_cast<std::int64_t>(shell.size()) == shell_size_) {
            shells_.push_back(std::move(shell));
            shell.clear();
        }
        // Draws the values the whole shell shares, once, at its first character. As the ids come
        // in reading order, that character's row is the highest of the shell, so the apex is not
        // below the shell's own text unless explode_anywhere is set. The added 1 lets the apex
        // reach the top row.
        if (shell.empty()) {
            launch = Coord{ctx.rng.randrange(0, canvas.right), canvas.bottom};
            const std::int64_t lower = config_.explode_anywhere
                                           ? canvas.bottom
                                           : ctx.terminal.character(id).input_coord.row;
            apex_row = ctx.rng.randrange(lower, canvas.top + 1);
            circle = coords_in_circle(Coord{launch.column, apex_row}, explode_radius_);
        }
        if (Result<void> r = prepare_flight(ctx, id, launch, apex_row, circle); !r)
            return InputError::other(r.error());
        shell.push_back(id);
    }
    if (!shell.empty()) shells_.push_back(std::move(shell));

    // The paths are made here, together: stepping reads them for many characters in a row, so
    // they are best laid out side by side. The scenes of a shell are made while it waits for its
    // launch (all of them at once would stall the build on a large canvas), the first shell's now.
    white_ = Color::parse("FFFFFF").value();
    // Holds views into the characters' own symbol strings, so those must stay unchanged while the
    // loop runs. Each distinct symbol is tried once.
    std::unordered_set<std::string_view> probed;
    for (const std::vector<CharId>& members : shells_) {
        ShellLook& look = shell_looks_.emplace_back();
        look.color = ctx.rng.choice(config_.firework_colors);
        // From the shell colour to white and back, so the burst flashes in the middle.
        Result<Gradient> spectrum =
            Gradient::make({look.color, white_, look.color}, {kSpectrumSteps}, false, false);
        if (!spectrum) return InputError::other(spectrum.error());
        look.spectrum = std::move(spectrum).value();
        // A symbol the burst frames refuse is the build's error, though they are made later.
        for (const CharId id : members) {
            const std::string& symbol = ctx.terminal.character(id).symbol;
            if (!probed.insert(symbol).second) continue;
            Scene probe;
            if (Result<void> r = probe.add_gradient_frames({symbol}, kExplodeFrameTicks,
                                                           &look.spectrum, nullptr);
                !r)
                return InputError::other(r.error());
        }
    }
    // The largest count means the whole shell, which the first tick will launch.
    if (Result<void> r = prepare_next_shell(ctx, std::numeric_limits<std::size_t>::max()); !r)
        return InputError::other(r.error());
    return std::nullopt;
}

// Continues where the previous call stopped, using the `prepared` counter kept in the shell's
// look. The counter moves on only after a character succeeded, and a call for a finished shell
// does nothing.
Result<void> Fireworks::prepare_next_shell(EngineCtx& ctx, std::size_t count) {
    if (shells_.empty()) return {};
    const std::vector<CharId>& members = shells_.back();
    ShellLook& look = shell_looks_.back();
    // One shell's launch frames are the same for all its characters.
    if (look.prepared == 0) shared_.launch.clear();
    // Compares what is left with `count` before adding, because `prepared` plus the largest count
    // would wrap. With 40 members and a count of 16, successive calls end at 16, 32 and 40.
    const std::size_t end = members.size() - look.prepared <= count ? members.size()
                                                                    : look.prepared + count;
    for (; look.prepared < end; ++look.prepared)
        if (Result<void> r = prepare_scenes(ctx, members[look.prepared], look.color,
                                            look.spectrum, shared_);
            !r)
            return r;
    return {};
}

std::optional<std::string> Fireworks::next_frame(EngineCtx& ctx) {
    // Both must be empty: between two launches the earlier characters may all have landed while
    // shells still wait.
    if (shells_.empty() && ctx.active.count == 0) return std::nullopt;
    if (!shells_.empty() && launch_countdown_ <= 0) {
        // Completes whatever is still missing. This matters with a launch delay of 0, where a
        // shell goes up on each tick and no waiting ticks exist to prepare it.
        prepared_or_stop(prepare_next_shell(ctx, std::numeric_limits<std::size_t>::max()));
        for (const CharId id : shells_.back()) {
            ctx.terminal.set_visible(id, true);
            ctx.active.insert(id);
        }
        shells_.pop_back();
        shell_looks_.pop_back();
        // Scales the delay by 0.5 to 1.5, so 45 gives 22 to 67 ticks. The decrement at the end of
        // this same tick counts too, so a value of 3 launches the next shell three ticks later.
        launch_countdown_ =
            trunc_saturating((ctx.rng.random() + 0.5) * static_cast<double>(config_.launch_delay));
    } else {
        // What is left of the next shell, spread over the ticks before its launch, so that the
        // launch tick has none of it to make.
        std::size_t count = kPreparedPerTick;
        if (!shells_.empty() && launch_countdown_ > 0) {
            const std::size_t left = shells_.back().size() - shell_looks_.back().prepared;
            const auto ticks = static_cast<std::size_t>(launch_countdown_);
            // Rounded up, so the shell is finished in time: 500 characters over 21 ticks need 24
            // per tick, as 23 would leave 17 over. For 100 characters the quotient is only 5 and
            // the minimum of 16 applies.
            count = std::max(count, left / ticks + (left % ticks != 0 ? 1 : 0));
        }
        prepared_or_stop(prepare_next_shell(ctx, count));
    }
    // Keeps counting after the last launch; never wraps.
    if (launch_countdown_ > std::numeric_limits<std::int64_t>::min()) --launch_countdown_;
    // Runs after the launch, so new characters belong to the active set in the tick that releases
    // them.
    return finish_tick(ctx, *this);
}

}  // namespace rilk
