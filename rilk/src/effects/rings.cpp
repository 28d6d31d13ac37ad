#include "effects/rings.hpp"

#include <algorithm>
#include <limits>
#include <string>
#include <unordered_map>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "effects/print_effect.hpp"
#include "engine/prefetch.hpp"
#include "utils/geometry.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

constinit LazyDefault kRingGap{0.1};
constinit LazyDefault kSpinDuration{200};
constinit LazyDefault kDisperseDuration{200};
constinit LazyDefault kCycles{3};

constexpr double kHomeSpeed = 0.8;
constexpr double kExternalSpeed = 0.8;
constexpr double kDisperseSpeed = 0.14;
constexpr double kApproachSpeed = 0.3;
constexpr double kReturnSpeed = 0.1;
constexpr std::int64_t kFadeSteps = 8;
constexpr std::int64_t kGradientTicks = 3;
constexpr std::int64_t kDisperseTicks = 10;
constexpr std::size_t kDispersePoints = 5;
constexpr double kLeastShareInside = 0.25;

const char* const kHomePath = "home";
const char* const kExternalPath = "external";
const char* const kDisperse = "disperse";  // a scene and a path
const char* const kGradientScene = "gradient";
const char* const kRingPath = "0";

[[noreturn]] void stop_with(std::string_view what, const std::string& error) {
    invariant_stop(std::string(what) + ": " + error);
}

// The one waypoint of a path the effect has made.
Coord only_waypoint(EngineCtx& ctx, CharId id, std::string_view path_id) {
    const Path* path = ctx.terminal.character(id).motion.paths.get(path_id);
    if (path == nullptr || path->waypoints.empty()) invariant_stop("last ring path missing");
    return path->waypoints.front().coord;
}

// A new straight path to `point` whose end starts the path `then`.
SharedId path_to_then(EngineCtx& ctx, CharId id, double speed, std::optional<Easing> easing,
                      Coord point, const SharedId& then, std::string_view failure) {
    Result<SharedId> made =
        ctx.terminal.character(id).motion.new_path(speed, easing, std::nullopt, 0, false, "");
    if (!made) stop_with(failure, made.error());
    if (auto w = path_of(ctx, id, made.value()).new_waypoint(point, std::nullopt, ""); !w)
        stop_with(failure, w.error());
    if (Result<void> r =
            ctx.register_event(id, EventKind::PathComplete, EventTarget::path(made.value()),
                               EventAction::activate_path(then));
        !r)
        stop_with(failure, r.error());
    return made.value();
}

// The fades between home colours and ring colours, each made once: home colours repeat along
// the text, and every ring has one colour.
class Fades {
  public:
    const Gradient& between(const Color& from, const Color& to) {
        std::string key;
        append_color_key(key, from);
        append_color_key(key, to);
        auto [it, fresh] = made_.try_emplace(std::move(key));
        if (fresh) it->second = two_stop_gradient(from, to, kFadeSteps);
        return it->second;
    }

  private:
    std::unordered_map<std::string, Gradient> made_;
};

// The fade of a ring character between its home look and its ring colour; under dynamic
// handling the home look alone.
Result<void> add_fade(Scene& scene, const Character& ch, const ColorPair& home, bool dynamic,
                      const Color& from_ring, bool towards_ring, std::int64_t ticks, Fades& fades) {
    if (dynamic) return scene.add_frame(ch.symbol, 1, home);
    if (!home.fg) invariant_stop("gradient mapping fg");
    const Gradient& gradient =
        towards_ring ? fades.between(*home.fg, from_ring) : fades.between(from_ring, *home.fg);
    return scene.add_gradient_frames({ch.symbol}, ticks, &gradient, nullptr);
}

}  // namespace

Command RingsConfig::add_options(Command cmd) {
    cmd.group("RingsConfig");
    cmd.arg(Arg::list("ring_colors", kinds::color())
                .help("Space separated, unquoted, list of colors for the rings")
                .default_values({"ab48ff", "e7b2b2", "fffebd"}));
    cmd.arg(Arg::single("ring_gap", kinds::positive_float())
                .help("Distance between rings as a percent of the smallest canvas dimension")
                .default_value(kRingGap.text()));
    cmd.arg(Arg::single("spin_duration", kinds::positive_int())
                .help("Number of frames for each cycle of the spin phase")
                .default_value(kSpinDuration.text()));
    cmd.arg(Arg::single("spin_speed", kinds::float_range())
                .help("Range of speeds for the rotation of the rings. The speed is randomly "
                      "selected from this range for each ring")
                .default_value("0.25-1.0"));
    cmd.arg(Arg::single("disperse_duration", kinds::positive_int())
                .help("Number of frames spent in the dispersed state between spinning cycles")
                .default_value(kDisperseDuration.text()));
    cmd.arg(Arg::single("spin_disperse_cycles", kinds::positive_int())
                .help("Number of times the animation will cycles between spinning rings and "
                      "dispersed characters")
                .default_value(kCycles.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"ab48ff", "e7b2b2", "fffebd"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<RingsConfig> RingsConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    RingsConfig config{
        .ring_colors = read.many<Color>("ring_colors"),
        .ring_gap = read.one<double>("ring_gap"),
        .spin_duration = read.one<std::int64_t>("spin_duration"),
        .spin_speed = read.one<FloatRange>("spin_speed"),
        .disperse_duration = read.one<std::int64_t>("disperse_duration"),
        .spin_disperse_cycles = read.one<std::int64_t>("spin_disperse_cycles"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

Result<SharedId> make_disperse_waypoints(std::int64_t distance, EngineCtx& ctx, CharId id,
                                         Coord centre) {
    const std::int64_t side = 2 * distance + 1;
    Coord picks[kDispersePoints];
    for (Coord& pick : picks) {
        const std::int64_t k = ctx.rng.randrange(0, side * side);
        pick = Coord{centre.column - distance + k / side, centre.row - distance + k % side};
    }
    Motion& motion = ctx.terminal.character(id).motion;
    motion.paths.remove(kDisperse);
    Result<SharedId> path =
        motion.new_path(kDisperseSpeed, std::nullopt, std::nullopt, 0, true, kDisperse);
    if (!path) return path;
    Path& made = path_of(ctx, id, path.value());
    for (const Coord& pick : picks)
        if (Result<WaypointKey> w = made.new_waypoint(pick, std::nullopt, ""); !w)
            return make_error(w.error());
    return path;
}

void Rings::on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) {
    if (callback.id == kNextLegCallback)
        next_leg(ctx, id);
    else
        Print::handle_callback(ctx, id, callback);
}

void Rings::next_leg(EngineCtx& ctx, CharId id) {
    check_index(id, seats_.size());
    if (!seats_[id]) invariant_stop("ring leg of a character off the rings");
    const Seat seat = *seats_[id];
    Ring& ring = rings_.at(seat.ring);
    const std::vector<Coord>& travel = seat.ring % 2 == 0 ? ring.points : ring.reversed_points;
    const std::size_t n = travel.size();
    std::size_t& leg = ring.legs.at(seat.index);
    leg = (leg + 1) % n;
    // A fresh path in the old one's place walks exactly as a path made for this point up front.
    Motion& motion = ctx.terminal.character(id).motion;
    Path* path = motion.paths.get(kRingPath);
    if (path == nullptr) invariant_stop("last ring path missing");
    Result<Path> fresh = Path::make(path->id, std::nullopt, std::nullopt, ring.speed, 0, false);
    if (!fresh) stop_with("ring leg failed", fresh.error());
    *path = std::move(fresh).value();
    if (auto w = path->new_waypoint(travel[(seat.index + leg) % n], std::nullopt, "0"); !w)
        stop_with("ring leg failed", w.error());
    ctx.activate_path(*this, id, kRingPath);
}

std::optional<InputError> Rings::build(EngineCtx& ctx) {
    const Canvas& canvas = ctx.terminal.canvas;
    const std::int64_t gap = std::max<std::int64_t>(
        1, round_half_even(static_cast<double>(std::min(canvas.top, canvas.right)) *
                           config_.ring_gap));

    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;

    for (std::size_t i = 0; i < final.ids.size(); ++i) {
        const CharId id = final.ids[i];
        home_colors_.insert(id, final.pairs[i]);
        Character& ch = ctx.terminal.character(id);
        const SharedId scene =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        if (Result<void> r = scene_of(ctx, id, scene).add_frame(ch.symbol, 1, final.pairs[i]); !r)
            return InputError::other(r.error());
        Result<SharedId> home =
            new_home_path(ctx, id, kHomeSpeed, EasingKind::OutQuad, 0, kHomePath);
        if (!home) return InputError::other(home.error());
        ctx.activate_scene(*this, id, scene.view());
        ctx.terminal.set_visible(id, true);
    }

    std::vector<CharId> shuffled = final.ids;
    ctx.rng.shuffle(shuffled);

    std::vector<Ring> rings;
    const std::int64_t widest = std::max(canvas.top, canvas.right);
    for (std::int64_t r = 1; widest > 1 && r < widest; r += gap) {
        std::vector<Coord> points = coords_on_circle(canvas.center, r, 7 * r, true);
        const auto inside = std::count_if(points.begin(), points.end(),
                                          [&](const Coord& p) { return canvas.contains(p); });
        if (static_cast<double>(inside) / static_cast<double>(points.size()) < kLeastShareInside)
            break;
        Ring ring;
        ring.color = config_.ring_colors.at(rings.size() % config_.ring_colors.size());
        ring.speed = config_.spin_speed.low +
                     ctx.rng.random() * (config_.spin_speed.high - config_.spin_speed.low);
        ring.reversed_points.assign(points.rbegin(), points.rend());
        ring.points = std::move(points);
        ring.gap = gap;
        rings.push_back(std::move(ring));
    }

    // A ring character walks its ring leg by leg, each leg a path "0" to the next point. Made
    // up front, the legs of all characters would be quadratic in the ring sizes (hundreds of
    // thousands of paths on a large screen, most never walked); so only the leg to the
    // character's own point is made here, and each arrival makes the next in its place.
    std::vector<std::optional<Seat>> seats(ctx.terminal.characters().size());
    Fades fades;
    std::size_t next = 0;
    for (std::size_t k = 0; k < rings.size() && next < shuffled.size(); ++k) {
        Ring& ring = rings[k];
        const std::vector<Coord>& travel = k % 2 == 0 ? ring.points : ring.reversed_points;
        const std::size_t n = travel.size();
        for (std::size_t p = 0; p < n && next < shuffled.size(); ++p) {
            const CharId id = shuffled[next++];
            const ColorPair& home = home_colors_.at(id);
            Character& ch = ctx.terminal.character(id);
            const SharedId gradient_scene = ch.animation.new_scene(
                false, std::nullopt, std::nullopt, kGradientScene, ch.from_input);
            if (Result<void> r = add_fade(scene_of(ctx, id, gradient_scene), ch, home, dynamic,
                                          ring.color, true, kGradientTicks, fades);
                !r)
                return InputError::other(r.error());
            Result<SharedId> leg = ctx.terminal.character(id).motion.new_path(
                ring.speed, std::nullopt, std::nullopt, 0, false, kRingPath);
            if (!leg) return InputError::other(leg.error());
            if (auto w = path_of(ctx, id, leg.value()).new_waypoint(travel[p], std::nullopt, "0");
                !w)
                return InputError::other(w.error());
            ring.char_ids.push_back(id);
            ring.resume_paths.push_back(leg.value());
            ring.legs.push_back(0);
            Character& c = ctx.terminal.character(id);
            const SharedId disperse_scene =
                c.animation.new_scene(false, std::nullopt, std::nullopt, kDisperse, c.from_input);
            if (Result<void> r = add_fade(scene_of(ctx, id, disperse_scene), c, home, dynamic,
                                          ring.color, false, kDisperseTicks, fades);
                !r)
                return InputError::other(r.error());
            // A ring of one point has nowhere to go on to.
            if (n >= 2)
                if (Result<void> r = ctx.register_event(id, EventKind::PathComplete,
                                                        EventTarget::path(leg.value()),
                                                        EventAction::callback(kNextLegCallback));
                    !r)
                    return InputError::other(r.error());
            seats[id] = Seat{k, ring.char_ids.size() - 1};
        }
    }
    rings_ = std::move(rings);
    seats_ = std::move(seats);

    for (const CharId id : final.ids) {
        if (seats_[id]) continue;
        const Coord outside = canvas.random_coord(ctx.rng, true, false);
        Result<SharedId> path = ctx.terminal.character(id).motion.new_path(
            kExternalSpeed, EasingKind::OutSine, std::nullopt, 0, false, kExternalPath);
        if (!path) return InputError::other(path.error());
        if (auto w = path_of(ctx, id, path.value()).new_waypoint(outside, std::nullopt, ""); !w)
            return InputError::other(w.error());
        // It stands at home until the first dispersal sends it off.
        prepare_first_leg(path_of(ctx, id, path.value()), ctx.terminal.character(id).motion.coord);
        external_ids_.push_back(id);
        if (Result<void> r =
                ctx.register_event(id, EventKind::PathComplete, EventTarget::path(path.value()),
                                   EventAction::callback(Print::kHideCallback));
            !r)
            return InputError::other(r.error());
    }

    // The first dispersal's random points and approach paths are made a slice per tick of the
    // delay, in the order (and so with the draws) of the dispersal itself: nothing else draws
    // before it.
    ring_ids_.clear();
    for (const Ring& ring : rings_)
        ring_ids_.insert(ring_ids_.end(), ring.char_ids.begin(), ring.char_ids.end());
    dispersal_done_ = 0;
    approaches_.restart(ring_ids_.size(), kDelayTicks + 1);
    returns_.restart(0, 1);
    phase_ = kDelay;
    dispersed_once_ = false;
    started_ahead_ = false;
    dispersal_under_way_ = false;
    spin_countdown_ = config_.spin_duration;
    disperse_countdown_ = config_.disperse_duration;
    cycles_left_ = config_.spin_disperse_cycles;
    delay_countdown_ = kDelayTicks;
    // This order draws nothing.
    return_order_ =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    return std::nullopt;
}

void RingWalk::restart(std::size_t characters, std::int64_t ticks) {
    ring = 0;
    index = 0;
    per_tick = characters / static_cast<std::size_t>(std::max<std::int64_t>(1, ticks)) + 1;
    made.clear();
}

namespace {

// Walks `walk` on by up to `count` characters; make(ring, index) gives the path made for one.
template <class Make>
void walk_on(const std::vector<Ring>& rings, RingWalk& walk, std::size_t count, Make&& make) {
    while (count > 0 && walk.ring < rings.size()) {
        const Ring& ring = rings[walk.ring];
        if (walk.index == ring.char_ids.size()) {
            ++walk.ring;
            walk.index = 0;
            continue;
        }
        walk.made.push_back(make(ring, walk.index++));
        --count;
    }
}

}  // namespace

void Rings::prepare_first_dispersal(EngineCtx& ctx, std::size_t count) {
    walk_on(rings_, approaches_, count, [&](const Ring& ring, std::size_t i) {
        const CharId id = ring.char_ids[i];
        const Coord centre = only_waypoint(ctx, id, "0");
        Result<SharedId> disperse = make_disperse_waypoints(ring.gap, ctx, id, centre);
        if (!disperse) stop_with("make_disperse_waypoints failed", disperse.error());
        const Coord first = path_of(ctx, id, disperse.value()).waypoints.front().coord;
        SharedId approach = path_to_then(ctx, id, kApproachSpeed, EasingKind::OutCubic, first,
                                         disperse.value(), "ring dispersal failed");
        // The characters stand at home through the delay, and the approach ends on the
        // dispersal's first point: both first legs are laid out now, not in the busy ticks.
        prepare_first_leg(path_of(ctx, id, approach), ctx.terminal.character(id).motion.coord);
        prepare_first_leg(path_of(ctx, id, disperse.value()), first);
        return approach;
    });
}

void Rings::first_dispersal(EngineCtx& ctx) {
    prepare_first_dispersal(ctx, std::numeric_limits<std::size_t>::max());
    // Held ids: lookups find the stored keys by identity.
    const SharedId disperse = SharedId::interned(kDisperse);
    const SharedId external = SharedId::interned(kExternalPath);
    std::size_t next = 0;
    for (const Ring& ring : rings_) {
        for_each_prefetched(ctx.terminal, ring.char_ids, [&](CharId id) {
            ctx.activate_scene(*this, id, disperse);
            ctx.activate_path(*this, id, approaches_.made.at(next++));
            ctx.active.insert(id);
        });
    }
    for_each_prefetched(ctx.terminal, external_ids_, [&](CharId id) {
        ctx.activate_path(*this, id, external);
        ctx.active.insert(id);
    });
    returns_.restart(ring_ids_.size(), config_.disperse_duration);
}

// While dispersed a character's resume path and its point stay as they are, so the way back to
// it can be made ahead.
void Rings::prepare_spin(EngineCtx& ctx, std::size_t count) {
    walk_on(rings_, returns_, count, [&](const Ring& ring, std::size_t i) {
        const CharId id = ring.char_ids[i];
        const SharedId& resume = ring.resume_paths[i];
        const Coord point = only_waypoint(ctx, id, resume.view());
        return path_to_then(ctx, id, kReturnSpeed, std::nullopt, point, resume, "ring spin failed");
    });
}

void Rings::start_spin(EngineCtx& ctx) {
    phase_ = kSpin;
    --cycles_left_;
    spin_countdown_ = config_.spin_duration;
    homes_prepared_ = 0;
    homes_per_tick_ = external_ids_.size() /
                          static_cast<std::size_t>(std::max<std::int64_t>(1, spin_countdown_)) +
                      1;
    prepare_spin(ctx, std::numeric_limits<std::size_t>::max());
    // Held ids: lookups find the stored keys by identity.
    const SharedId gradient = SharedId::interned(kGradientScene);
    std::size_t next = 0;
    for (const Ring& ring : rings_) {
        for_each_prefetched(ctx.terminal, ring.char_ids, [&](CharId id) {
            ctx.activate_path(*this, id, returns_.made.at(next++));
            ctx.activate_scene(*this, id, gradient);
        });
    }
}

void Rings::start_dispersal(EngineCtx& ctx, std::size_t count) {
    disperse_countdown_ = config_.disperse_duration;
    const std::size_t end = std::min(ring_ids_.size(), dispersal_done_ + count);
    slice_.assign(ring_ids_.begin() + static_cast<std::ptrdiff_t>(dispersal_done_),
                  ring_ids_.begin() + static_cast<std::ptrdiff_t>(end));
    // Held ids: lookups find the stored keys by identity.
    const SharedId disperse_scene = SharedId::interned(kDisperse);
    for_each_prefetched(ctx.terminal, slice_, [&](CharId id) {
        const Seat& seat = *seats_[id];
        Ring& ring = rings_[seat.ring];
        const Character& ch = ctx.terminal.character(id);
        ring.resume_paths[seat.index] =
            ch.motion.active_path ? *ch.motion.active_path : SharedId(kRingPath);
        Result<SharedId> disperse = make_disperse_waypoints(ring.gap, ctx, id, ch.motion.coord);
        if (!disperse) stop_with("ring disperse failed", disperse.error());
        ctx.activate_path(*this, id, disperse.value());
        ctx.activate_scene(*this, id, disperse_scene);
    });
    dispersal_done_ = end;
    dispersal_under_way_ = dispersal_done_ < ring_ids_.size();
    if (dispersal_under_way_) return;
    dispersal_done_ = 0;
    returns_.restart(ring_ids_.size(), config_.disperse_duration);
    phase_ = kDispersed;
}

// Through the last spin the characters flown off the canvas stand still where they were
// hidden: the first legs of their ways home are laid out from there ahead of the return.
void Rings::prepare_external_homes(EngineCtx& ctx, std::size_t count) {
    const SharedId home = SharedId::interned(kHomePath);  // found by identity
    const std::size_t end = std::min(external_ids_.size(), homes_prepared_ + count);
    for (; homes_prepared_ < end; ++homes_prepared_) {
        const CharId id = external_ids_[homes_prepared_];
        Motion& motion = ctx.terminal.character(id).motion;
        // One still on its way out is laid out again when it starts home.
        if (motion.active_path) continue;
        prepare_first_leg(path_of(ctx, id, home), motion.coord);
    }
}

void Rings::hint_ring_home(const Terminal& terminal, CharId id) const {
    if (id >= seats_.size() || !seats_[id] || id >= terminal.characters().size()) return;
    const OrderedMap<Path>& paths = terminal.characters()[id].motion.paths;
    if (paths.size() == 0) return;
    prefetch_detail::block<sizeof(OrderedMap<Path>::Entry)>(&*paths.begin());
    if (const auto* last = paths.last_hit_entry(); last != nullptr && last + 1 < &*paths.end())
        __builtin_prefetch(last + 1);
}

void Rings::start_return(EngineCtx& ctx) {
    phase_ = kReturning;
    // Every input character starts home in one tick: the ids are held so that lookups find
    // the stored keys by identity, and the characters' memory is asked for ahead.
    const SharedId home = SharedId::interned(kHomePath);
    const SharedId disperse = SharedId::interned(kDisperse);
    std::size_t next = 0;
    for_each_prefetched(ctx.terminal, return_order_, [&](CharId id) {
        // A ring character's hints point at its ring leg: its home path, made first, is laid
        // out from where it stands, and its search passes the entry after the leg's.
        if (const std::size_t ahead = next++ + kHomeHintAhead; ahead < return_order_.size())
            hint_ring_home(ctx.terminal, return_order_[ahead]);
        ctx.terminal.set_visible(id, true);
        ctx.activate_path(*this, id, home);
        ctx.active.insert(id);
        // The ring characters, those without an external path, fade back. Asked of the seats,
        // not the path map: a missed lookup there would cost a search and drop the hint that
        // finds the home path on every step after.
        if (seats_.at(id)) ctx.activate_scene(*this, id, disperse);
    });
}

bool Rings::phase_starts_next() const {
    switch (phase_) {
        case kDispersed:
            return !dispersed_once_ || disperse_countdown_ == 0;
        case kSpin:
            return spin_countdown_ == 0;
        default:
            return false;
    }
}

void Rings::start_next_phase(EngineCtx& ctx) {
    if (phase_ == kDispersed) {
        if (!dispersed_once_) {
            dispersed_once_ = true;
            first_dispersal(ctx);
        } else {
            start_spin(ctx);
        }
    } else if (cycles_left_ == 0) {
        start_return(ctx);
    } else {
        start_dispersal(ctx, ring_ids_.size());
    }
}

bool Rings::starts_ahead() const {
    // A spin start costs about what the dispersal steps of the tick before it do: it stays in
    // its own tick.
    return phase_starts_next() && !(phase_ == kDispersed && dispersed_once_);
}

void Rings::start_ahead(EngineCtx& ctx) {
    if (phase_ == kSpin && cycles_left_ != 0) {
        // A dispersal makes every ring character's paths, and the ticks on both sides of it
        // are light: half of it after this frame, the rest before the next tick's steps.
        start_dispersal(ctx, ring_ids_.size() / 2);
        return;
    }
    start_next_phase(ctx);
}

std::optional<std::string> Rings::next_frame(EngineCtx& ctx) {
    if (started_ahead_) {
        started_ahead_ = false;
        if (dispersal_under_way_) start_dispersal(ctx, ring_ids_.size());
    } else if (phase_starts_next()) {
        start_next_phase(ctx);
    } else {
        switch (phase_) {
            case kDelay:
                prepare_first_dispersal(ctx, approaches_.per_tick);
                if (delay_countdown_ == 0)
                    phase_ = kDispersed;
                else
                    --delay_countdown_;
                break;
            case kDispersed:
                --disperse_countdown_;
                prepare_spin(ctx, returns_.per_tick);
                break;
            case kSpin:
                --spin_countdown_;
                if (cycles_left_ == 0) prepare_external_homes(ctx, homes_per_tick_);
                break;
            case kReturning:
                if (ctx.active.count == 0) phase_ = kFinished;
                break;
            default:
                return std::nullopt;
        }
    }
    ctx.update(*this);
    if (starts_ahead()) {
        // A phase start steps nothing and draws only what it would draw first thing in the
        // next tick: made here (or a share of it), it leaves the next tick the steps (and the
        // rest).
        return end_tick_then(ctx, [&] {
            start_ahead(ctx);
            started_ahead_ = true;
        });
    }
    return end_tick(ctx);
}

}  // namespace rilk
