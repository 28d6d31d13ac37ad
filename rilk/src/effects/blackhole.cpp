/*
 * Gathers some of the characters into a turning ring, drops the rest into its centre as stars,
 * collapses the ring and bursts every character back out to its own cell. Blackhole::build chooses
 * the ring and prepares its paths and the star looks, and next_frame then works through the phases
 * in order, mostly waiting for the active characters to finish before it moves on. Costly work is
 * spread out: infall legs are laid out while the ring forms, and explosion paths and scenes while
 * the ring collapses and pulses. The heaviest starts run after a tick's frame has been placed,
 * with a flag telling the next tick that its step is already done. Random draws for the explosion
 * follow reading order however the preparation is divided.
 */
#include "effects/blackhole.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>
#include <utility>

#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "engine/input.hpp"
#include "utils/geometry.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

// The ring's path and scene can have the same text because a character keeps its paths and its
// scenes in separate collections.
constexpr std::string_view kRingPath = "blackhole";
constexpr std::string_view kRingScene = "blackhole";
constexpr std::string_view kRotationPath = "blackhole_rotation";
constexpr std::string_view kInfallPath = "singularity";
constexpr std::array<std::string_view, 7> kStarSymbols{"*", "'", "`", "¤", "•", "°", "·"};
// The explosion keeps one parsed colour and one list of cooldown frames for each entry, and static
// assertions in prepare_explosion tie those array sizes to this one.
constexpr std::array<std::string_view, 6> kExplosionColors{"ffcc0d", "ff7326", "ff194d",
                                                           "bf2669", "702a8c", "049dbf"};
// One round swells and shrinks again. Three rounds of seven symbols at three ticks each make a
// pulse of 63 ticks.
constexpr std::array<std::string_view, 7> kPulse{"◦", "◎", "◉", "●", "◉", "◎", "◦"};
// Star speeds are uniform between 0.17 and 0.3.
constexpr double kStarSpeedLow = 0.17;
// Used as low + r * span with r from 0 up to but not including 1, so r = 0.5 gives a speed of
// 0.235.
constexpr double kStarSpeedSpan = 0.3 - 0.17;
// How long each frame of the cooldown gradient is held, not the length of the whole cooldown.
constexpr std::int64_t kCooldownTicks = 20;
// The explosion's paths and scenes are made this many characters a tick while the singularity
// pulses (in reading order, so the draws come as they would all at once): made in one tick they
// would stall the frame on a large canvas.
constexpr std::size_t kExplosionPreparedPerTick = 128;
// The stars stand still until they fall: the first legs of their infall are laid out this many
// a tick while the ring forms, not all in the tick they fall.
constexpr std::size_t kInfallPreparedPerTick = 512;

// Meant for the colour literals in this code, where a parse failure is a programming mistake and
// stops the program. Colours from the command line are parsed by the option kinds instead.
Color parse_fixed(std::string_view text) {
    Result<Color> color = Color::parse(text);
    if (!color) invariant_stop("built-in colour does not parse");
    return std::move(color).value();
}

// Maps success to an empty optional, so the build steps can test and return an error in a single
// if.
std::optional<InputError> failed(const Result<void>& r) {
    if (r) return std::nullopt;
    return InputError::other(r.error());
}

// A path of one waypoint (no layer, no hold); its id.
Result<SharedId> one_point_path(EngineCtx& ctx, CharId id, double speed,
                                std::optional<Easing> easing, Coord point,
                                std::string_view path_id = {}) {
    // The path is created first and then looked up by its id to receive the waypoint. A failure of
    // either step goes back to the caller, which decides whether it is an input error or fatal.
    Result<SharedId> path =
        ctx.terminal.character(id).motion.new_path(speed, easing, std::nullopt, 0, false, path_id);
    if (!path) return path;
    if (Result<WaypointKey> w =
            path_of(ctx, id, path.value()).new_waypoint(point, std::nullopt, "");
        !w)
        return make_error(w.error());
    return path;
}

// Stepping failures are fatal: the effect has no way to report them from a tick.
template <class T>
T must(Result<T> r, std::string_view step) {
    if (!r) invariant_stop(std::string(step) + " failed: " + r.error());
    return std::move(r).value();
}
// With no value to hand back, this overload only checks. As a non-template it is preferred over
// the one above for Result<void>.
void must(const Result<void>& r, std::string_view step) {
    if (!r) invariant_stop(std::string(step) + " failed: " + r.error());
}

}  // namespace

Command BlackholeConfig::add_options(Command cmd) {
    cmd.group("BlackholeConfig");
    cmd.arg(Arg::single("blackhole_color", kinds::color())
                .help("Color for the stars that comprise the blackhole border")
                .default_value("ffffff"));
    cmd.arg(Arg::list("star_colors", kinds::color())
                .help("List of colors from which character colors will be chosen and applied "
                      "after the explosion, but before the cooldown to final color")
                .default_values({"ffcc0d", "ff7326", "ff194d", "bf2669", "702a8c", "049dbf"}));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "ffffff"}));
    cmd.arg(final_gradient_steps_arg({"9"}));
    cmd.arg(final_gradient_direction_arg("diagonal"));
    return cmd;
}

// The names and value types must agree with those registered in add_options.
ArgResult<BlackholeConfig> BlackholeConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    BlackholeConfig config{
        .blackhole_color = read.one<Color>("blackhole_color"),
        .star_colors = read.many<Color>("star_colors"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Gives the ring character at position k its way to point k, its ring look and a circuit through
// all the points. It needs exactly one point per ring character, which build checks before the
// call.
std::optional<InputError> Blackhole::set_up_ring(EngineCtx& ctx, const std::vector<Coord>& points) {
    const std::size_t n = ring_ids_.size();
    for (std::size_t k = 0; k < n; ++k) {
        const CharId id = ring_ids_[k];
        Result<SharedId> path =
            one_point_path(ctx, id, 0.7, Easing(EasingKind::InOutSine), points[k], kRingPath);
        if (!path) return InputError::other(path.error());

        Character& ch = ctx.terminal.character(id);
        const SharedId scene =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, kRingScene, ch.from_input);
        if (auto e =
                failed(scene_of(ctx, id, scene)
                           .add_frame("*", 1, ColorPair{config_.blackhole_color, std::nullopt})))
            return e;
        // The layer changes when the path starts, not now, so a waiting ring character keeps its
        // layer until it is released.
        if (auto e = failed(ctx.register_event(id, EventKind::PathActivated,
                                               EventTarget::path(path.value()),
                                               EventAction::set_layer(1))))
            return e;

        Result<SharedId> rotation = ctx.terminal.character(id).motion.new_path(
            0.45, std::nullopt, std::nullopt, 0, true, kRotationPath);
        if (!rotation) return InputError::other(rotation.error());
        Path& turn = path_of(ctx, id, rotation.value());
        // Each circuit begins at the character's own point and wraps round: with nine points,
        // character 7 visits 7, 8, 0, 1 and so on up to 6. All of them go the same way round and
        // so keep their spacing.
        for (std::size_t j = 0; j < n; ++j) {
            if (Result<WaypointKey> w = turn.new_waypoint(points[(k + j) % n], std::nullopt, "");
                !w)
                return InputError::other(w.error());
        }
    }
    return std::nullopt;
}

// Turns every input character into a star in reading order. Ring characters get only the standing
// look, while the others also get a random cell, a path to the centre and a fade that runs with
// it. The ring membership flags must be filled before this is called.
std::optional<InputError> Blackhole::set_up_looks(EngineCtx& ctx,
                                                  const std::vector<Color>& star_spectrum,
                                                  const std::vector<Gradient>& fades) {
    const Canvas& canvas = ctx.terminal.canvas;
    const Coord centre{canvas.center_column, canvas.center_row};
    // Per symbol and colour, entry 0 holds the frames of the standing look and entry 1 those of
    // the fade.
    std::unordered_map<std::string, std::array<SharedFrames, 2>> star_looks;
    std::string key;
    for (const CharId id : reading_order_) {
        ctx.terminal.set_visible(id, true);
        const std::string_view symbol = ctx.rng.choice(kStarSymbols);
        const std::size_t j = ctx.rng.randbelow(star_spectrum.size());

        Character& ch = ctx.terminal.character(id);
        const bool keep = ch.from_input;
        // Stars of one symbol and colour share their frames.
        key.assign(1, static_cast<char>(j));
        // The colour index takes exactly one byte and stands first, so the symbol, whose length in
        // bytes varies, cannot blur into it.
        key.append(symbol);
        std::array<SharedFrames, 2>& shared = star_looks[key];
        const SharedId look = ch.animation.new_scene(false, std::nullopt, std::nullopt, "", keep);
        // The frames may depend only on what the key holds, here symbol and j, because other stars
        // with the same key share them.
        if (auto e = failed(shared[0].add(scene_of(ctx, id, look), [&](Scene& scene) {
                return scene.add_frame(symbol, 1, ColorPair{star_spectrum[j], std::nullopt});
            })))
            return e;
        ctx.activate_scene(*this, id, look.view());
        // A ring character is left where it stands and draws no cell or speed, so the choice of
        // the ring also shifts the draws of the characters after it.
        if (is_ring(id)) continue;

        const std::int64_t column = canvas.random_column(ctx.rng, false);
        const std::int64_t row = canvas.random_row(ctx.rng, false);
        ctx.terminal.character(id).motion.coord = Coord{column, row};
        const double r = ctx.rng.random();
        // The star starts slowly and speeds up towards the centre. The name given here is the one
        // that prepare_infall and start_infall look up later.
        Result<SharedId> infall = one_point_path(ctx, id, kStarSpeedLow + r * kStarSpeedSpan,
                                                 Easing(EasingKind::InExpo), centre, kInfallPath);
        if (!infall) return InputError::other(infall.error());

        const SharedId fade_id = ctx.terminal.character(id).animation.new_scene(
            false, std::nullopt, std::nullopt, "", keep);
        Scene& fade = scene_of(ctx, id, fade_id);
        // The colours run from the star's own to black, and a blank closes the scene, so nothing
        // of the star is left showing at the centre.
        if (auto e = failed(shared[1].add(fade, [&](Scene& scene) -> Result<void> {
                for (const Color& color : fades[j].spectrum)
                    if (Result<void> added =
                            scene.add_frame(symbol, 1, ColorPair{color, std::nullopt});
                        !added)
                        return added;
                return scene.add_frame(" ", 1, std::nullopt);
            })))
            return e;
        fade.sync = SyncMode::Step;

        if (auto e = failed(ctx.register_event(id, EventKind::PathActivated,
                                               EventTarget::path(infall.value()),
                                               EventAction::set_layer(2))))
            return e;
        // The fade hangs on the activation of the path, so start_infall needs to activate only the
        // path.
        if (auto e = failed(ctx.register_event(id, EventKind::PathActivated,
                                               EventTarget::path(infall.value()),
                                               EventAction::activate_scene(fade_id))))
            return e;
        star_ids_.push_back(id);
    }
    return std::nullopt;
}

// Settles everything that does not depend on later movement. The ring is drawn first, as the looks
// treat its members differently, and the phase and countdowns are set last.
std::optional<InputError> Blackhole::build(EngineCtx& ctx) {
    const Canvas& canvas = ctx.terminal.canvas;
    // The smaller of 30 percent of the width and 20 percent of the height, but at least 3. A
    // canvas of 80 by 24 gives min(24, 5) = 5, and a height of 10 would give 2 and is raised to 3.
    radius_ = std::max<std::int64_t>(
        3, std::min(round_half_even(0.3 * static_cast<double>(canvas.width)),
                    round_half_even(0.2 * static_cast<double>(canvas.height))));

    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();
    reading_order_ =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    // The cooldown's target outside input-colour handling: the gradient's colour, always.
    for (const CharId id : reading_order_) {
        final_colors_.insert(id, ColorPair{final.color_of(ctx, id), std::nullopt});
    }

    const std::vector<Color> star_spectrum =
        two_stop_gradient(parse_fixed("4a4a4d"), parse_fixed("ffffff"), 6).spectrum;
    const Color black = parse_fixed("000000");
    std::vector<Gradient> fades;
    fades.reserve(star_spectrum.size());
    // One fade per star colour, in the same order, so a single index j selects both a colour and
    // its way to black.
    for (const Color& s : star_spectrum) fades.push_back(two_stop_gradient(s, black, 10));

    std::vector<CharId> candidates =
        ctx.terminal.select_characters(Terminal::CharacterSelection::input_only());
    // Three characters per unit of radius: a radius of 5 asks for 15. If the input has fewer, all
    // of them join the ring and no stars are left to fall.
    const auto wanted = static_cast<std::size_t>(3 * radius_);
    while (ring_ids_.size() < wanted && !candidates.empty()) {
        const auto i = static_cast<std::ptrdiff_t>(ctx.rng.randbelow(candidates.size()));
        ring_ids_.push_back(candidates[static_cast<std::size_t>(i)]);
        // Erasing the pick prevents a character from being chosen twice, and the order of the
        // others is kept, which decides what later draws refer to.
        candidates.erase(candidates.begin() + i);
    }
    for (const CharId id : ring_ids_) {
        // The flags are indexed by character id and grow only when a ring id lies beyond the end.
        if (id >= ring_member_.size()) ring_member_.resize(static_cast<std::size_t>(id) + 1);
        ring_member_[id] = true;
    }

    const auto n = static_cast<std::int64_t>(ring_ids_.size());
    const std::vector<Coord> points = coords_on_circle(canvas.center, radius_, n, true);
    if (points.size() != ring_ids_.size()) invariant_stop("ring points do not match the ring");
    if (auto e = set_up_ring(ctx, points)) return e;
    if (auto e = set_up_looks(ctx, star_spectrum, fades)) return e;

    ctx.rng.shuffle(star_ids_);
    // About 100 ticks are divided among the ring, with at least 6 for each: nine characters give
    // 11, fifteen give 6. The inner maximum keeps an empty ring from dividing by zero.
    release_delay_ = std::max<std::int64_t>(6, 100 / std::max<std::int64_t>(n, 1));
    release_countdown_ = release_delay_;
    phase_ = Phase::FormingRing;
    release_queue_.assign(ring_ids_.begin(), ring_ids_.end());
    return std::nullopt;
}

// Goes on from where the last call stopped and does nothing once every star has its first leg. The
// order of star_ids_ must stay as it is between calls, so build shuffles it beforehand.
void Blackhole::prepare_infall(EngineCtx& ctx, std::size_t count) {
    const SharedId infall = SharedId::interned(kInfallPath);  // found by identity
    const std::size_t end = std::min(star_ids_.size(), infall_prepared_ + count);
    for (; infall_prepared_ < end; ++infall_prepared_) {
        const CharId id = star_ids_[infall_prepared_];
        prepare_first_leg(path_of(ctx, id, infall), ctx.terminal.character(id).motion.coord);
    }
}

// Releases ring characters one at a time, waits until the last has arrived and then sets the whole
// ring turning.
void Blackhole::form_ring_step(EngineCtx& ctx) {
    prepare_infall(ctx, kInfallPreparedPerTick);
    if (!release_queue_.empty()) {
        // The tick that finds zero releases and the countdown then starts afresh, so a delay of 6
        // means one release every seven ticks, the first one included.
        if (release_countdown_ == 0) {
            const CharId id = release_queue_.front();
            release_queue_.pop_front();
            ctx.activate_path(*this, id, kRingPath);
            ctx.activate_scene(*this, id, kRingScene);
            ctx.active.insert(id);
            release_countdown_ = release_delay_;
        } else {
            --release_countdown_;
        }
        return;
    }
    if (ctx.active.count != 0) return;
    // All circuits start in the same tick. Starting each character on arrival would upset the even
    // spacing of the ring.
    for (const CharId id : ring_ids_) {
        ctx.activate_path(*this, id, kRotationPath);
        ctx.active.insert(id);
    }
    phase_ = Phase::RotationAndInfall;
}

void Blackhole::start_infall(EngineCtx& ctx) {
    const SharedId infall = SharedId::interned(kInfallPath);  // found by identity
    for_each_prefetched(ctx.terminal, star_ids_, [&](CharId id) {
        ctx.activate_path(*this, id, infall);
        ctx.active.insert(id);
    });
    // The empty list is also the sign that the fall has begun: infall_step and next_frame both
    // test it, so the stars are not started twice.
    star_ids_.clear();
}

// The first call starts the stars if that has not happened yet. Later calls wait until only ring
// characters are active, which also holds when there were no stars at all.
void Blackhole::infall_step(EngineCtx& ctx) {
    if (!star_ids_.empty()) {
        start_infall(ctx);
        return;
    }
    // The buffer is a member so that its storage can be reused from tick to tick.
    scratch_.clear();
    ctx.active.append_to(scratch_);
    if (std::all_of(scratch_.begin(), scratch_.end(), [&](CharId id) { return is_ring(id); }))
        phase_ = Phase::Collapse;
}

// Sends each ring character out to a circle three cells wider and then, through an event, in to
// the centre. It runs for a single tick, since the events carry the movement on from there.
void Blackhole::collapse_blackhole(EngineCtx& ctx) {
    constexpr std::string_view kStep = "collapse_blackhole";
    const Canvas& canvas = ctx.terminal.canvas;
    const Coord centre{canvas.center_column, canvas.center_row};
    const std::vector<Coord> points = coords_on_circle(
        canvas.center, radius_ + 3, static_cast<std::int64_t>(ring_ids_.size()), true);
    for (std::size_t k = 0; k < ring_ids_.size(); ++k) {
        const CharId id = ring_ids_[k];
        // Here the number of points has not been compared with the ring, so each index is checked
        // before use.
        check_index(k, points.size());
        const SharedId outward =
            must(one_point_path(ctx, id, 0.2, Easing(EasingKind::InExpo), points[k]), kStep);
        const SharedId inward =
            must(one_point_path(ctx, id, 0.3, Easing(EasingKind::InExpo), centre), kStep);
        must(ctx.register_event(id, EventKind::PathComplete, EventTarget::path(outward),
                                EventAction::activate_path(inward)),
             kStep);
        // All ring characters end on the same cell, so one of them is enough to show the pulse.
        if (k == 0) {
            Character& ch = ctx.terminal.character(id);
            const SharedId pulse_id =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
            Scene& pulse = scene_of(ctx, id, pulse_id);
            for (int round = 0; round < 3; ++round) {
                for (const std::string_view symbol : kPulse) {
                    // The colour is drawn anew for each frame, 21 draws in all. They come before
                    // the explosion's draws, which start only in the next phase.
                    const Color& color = ctx.rng.choice(config_.star_colors);
                    must(pulse.add_frame(symbol, 3, ColorPair{color, std::nullopt}), kStep);
                }
            }
            must(ctx.register_event(id, EventKind::PathComplete, EventTarget::path(inward),
                                    EventAction::activate_scene(pulse_id)),
                 kStep);
            // Layer 3 is higher than the 1 of the ring and the 2 of the falling stars. It is set
            // on arrival, together with the start of the pulse.
            must(ctx.register_event(id, EventKind::PathComplete, EventTarget::path(inward),
                                    EventAction::set_layer(3)),
                 kStep);
        }
        ctx.activate_path(*this, id, outward.view());
        ctx.active.insert(id);
    }
}

// Makes paths, scenes and events for up to count more characters, continuing in reading order. The
// length of starts records the progress, so with 300 characters and 128 a call the calls make 128,
// 128 and 44.
void Blackhole::prepare_explosion(EngineCtx& ctx, std::size_t count) {
    constexpr std::string_view kStep = "explode_singularity";
    static_assert(std::tuple_size_v<decltype(Explosion::hot)> == kExplosionColors.size());
    static_assert(std::tuple_size_v<decltype(Explosion::cooldowns)> == kExplosionColors.size());
    if (!explosion_) {
        explosion_.emplace();
        for (std::size_t i = 0; i < kExplosionColors.size(); ++i)
            explosion_->hot[i] = parse_fixed(kExplosionColors[i]);
        // Decided once for all characters: they cool down to their own input colours only if that
        // handling was asked for and the input has any colours.
        explosion_->input_cooldown =
            ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic &&
            ctx.input_has_colors;
    }
    Explosion& x = *explosion_;
    const std::size_t end = std::min(reading_order_.size(), x.starts.size() + count);
    for (std::size_t n = x.starts.size(); n < end; ++n) {
        const CharId id = reading_order_[n];
        const Character& ch = ctx.terminal.character(id);
        const Coord home = ch.input_coord;
        // The symbol is copied, as are the flag and colours below, because paths and scenes are
        // added to the same character while they are still in use.
        const std::string symbol = ch.symbol;
        const bool keep = ch.from_input;
        const std::optional<Color> input_fg = ch.animation.input_fg;
        const std::optional<Color> input_bg = ch.animation.input_bg;

        const std::vector<Coord> burst_points = coords_on_circle(home, 3, 5, true);
        const std::size_t pick = ctx.rng.randbelow(5);
        check_index(pick, burst_points.size());
        // The draw is 3 or 4, giving a burst speed of 0.3 or 0.4. The settling speed below comes
        // from 4 to 6 in the same way and is 0.04 to 0.06, so the return is much slower.
        const double burst_speed = static_cast<double>(3 + ctx.rng.randbelow(2)) / 10.0;
        const SharedId burst = must(
            one_point_path(ctx, id, burst_speed, Easing(EasingKind::OutExpo), burst_points[pick]),
            kStep);
        const double settle_speed = static_cast<double>(4 + ctx.rng.randbelow(3)) / 100.0;
        const SharedId settle =
            must(one_point_path(ctx, id, settle_speed, Easing(EasingKind::InCubic), home), kStep);
        // Where the character stands now is where the explosion finds it (a ring character
        // still moving lays its leg out again then), and the burst ends on its point.
        const Coord now = ctx.terminal.character(id).motion.coord;
        prepare_first_leg(path_of(ctx, id, burst), now);
        prepare_first_leg(path_of(ctx, id, settle), burst_points[pick]);
        const Color& e = ctx.rng.choice(x.hot);
        // The position is recovered from the address, so choice has to return a reference into
        // x.hot. A copy would make the subtraction meaningless.
        const auto hot_index = static_cast<std::size_t>(&e - x.hot.data());

        std::string& key = x.key;
        key.assign(1, static_cast<char>(hot_index));
        key.append(symbol);
        const SharedId flash = ctx.terminal.character(id).animation.new_scene(
            false, std::nullopt, std::nullopt, "", keep);
        must(x.flashes.add(key, scene_of(ctx, id, flash),
                           [&](Scene& scene) {
                               return scene.add_frame(symbol, 1, ColorPair{e, std::nullopt});
                           }),
             kStep);

        // The cooldown's colours: the final gradient's, else the input's own.
        const std::optional<Color> to_fg = x.input_cooldown ? input_fg : final_colors_.at(id).fg;
        const std::optional<Color> to_bg = x.input_cooldown ? input_bg : std::nullopt;
        // Keeps the byte of the hot colour and replaces the rest. Both target colours go into the
        // key, as characters with the same symbol can cool down to different colours.
        key.resize(1);
        append_color_key(key, to_fg);
        append_color_key(key, to_bg);
        key.append(symbol);
        const SharedId cooldown = ctx.terminal.character(id).animation.new_scene(
            false, std::nullopt, std::nullopt, "", keep);
        must(x.cooldowns[hot_index].add(key, scene_of(ctx, id, cooldown),
                                        [&](Scene& scene) -> Result<void> {
                                            // With no target colour there is nothing to fade to,
                                            // so the scene is a single uncoloured frame.
                                            if (!to_fg && !to_bg)
                                                return scene.add_frame(symbol, 1, std::nullopt);
                                            std::optional<Gradient> fg, bg;
                                            if (to_fg) fg = two_stop_gradient(e, *to_fg, 10);
                                            if (to_bg) bg = two_stop_gradient(e, *to_bg, 10);
                                            return scene.add_gradient_frames(
                                                {symbol}, kCooldownTicks, fg ? &*fg : nullptr,
                                                bg ? &*bg : nullptr);
                                        }),
             kStep);

        must(ctx.register_event(id, EventKind::PathComplete, EventTarget::path(burst),
                                EventAction::activate_path(settle)),
             kStep);
        // The end of the burst sets off two things together: the way home registered above and the
        // cooldown.
        must(ctx.register_event(id, EventKind::PathComplete, EventTarget::path(burst),
                                EventAction::activate_scene(cooldown)),
             kStep);
        // Entry n belongs to character n of the reading order. explode_singularity pairs them by
        // position alone, so there must be exactly one entry per character.
        x.starts.push_back(Start{flash, burst});
        // The explosion finds these two first: left as the last hits, they are found without a
        // search through the character's other scenes and paths.
        Character& made = ctx.terminal.character(id);
        made.animation.scenes.find_entry(flash);
        made.motion.paths.find_entry(burst);
    }
}

void Blackhole::release_explosion_frames() {
    // One list a tick: the cooldowns are thousands of scenes, too many to free in the tick that
    // starts every character, or in any one tick.
    Explosion& x = *explosion_;
    // Step 0 frees the flashes and steps 1 to 6 the cooldown lists 0 to 5. After these seven ticks
    // further calls do nothing.
    if (x.frames_released == 0)
        x.flashes.clear();
    else if (x.frames_released <= x.cooldowns.size())
        x.cooldowns[x.frames_released - 1].clear();
    else
        return;
    ++x.frames_released;
}

// Both the path and the scene count, so the pulse holds the explosion back after all movement has
// ended. An empty ring is never busy.
bool Blackhole::ring_busy(const EngineCtx& ctx) const {
    for (const CharId id : ring_ids_) {
        const Character& ch = ctx.terminal.character(id);
        if (ch.motion.active_path || ch.animation.active_scene) return true;
    }
    return false;
}

// Asks for as many characters as there are, which finishes whatever the ticks before have not
// prepared, then starts flash and burst for each. If all were prepared, the first call changes
// nothing.
void Blackhole::explode_singularity(EngineCtx& ctx) {
    prepare_explosion(ctx, reading_order_.size());
    std::size_t n = 0;
    for_each_prefetched(ctx.terminal, reading_order_, [&](CharId id) {
        // The counter moves in step with the visits, so the characters have to be visited in the
        // order of reading_order_.
        const Start& start = explosion_->starts[n++];
        ctx.activate_scene(*this, id, start.flash);
        ctx.activate_path(*this, id, start.burst);
        ctx.active.insert(id);
    });
}

// One tick has three parts: the step of the current phase, the update of all active characters,
// and the frame. A phase change made in the first part is seen by the checks after the update, but
// its own step waits for the next tick.
std::optional<std::string> Blackhole::next_frame(EngineCtx& ctx) {
    switch (phase_) {
        case Phase::FormingRing:
            form_ring_step(ctx);
            break;
        case Phase::RotationAndInfall:
            // The fall was begun at the end of the last tick in place of this step. Clearing the
            // flag makes this happen once, and infall_step resumes on the following tick.
            if (infall_started_)
                infall_started_ = false;  // started after the last tick's frame was placed
            else
                infall_step(ctx);
            break;
        case Phase::Collapse:
            collapse_blackhole(ctx);
            phase_ = Phase::Singularity;
            break;
        case Phase::Singularity: {
            if (exploded_) {
                // Started at the end of the last tick, after its frame was placed.
                phase_ = Phase::Settling;
            } else if (!ring_busy(ctx)) {
                // Covers a ring that is already idle when the phase begins its tick and whose
                // explosion was not started early.
                explode_singularity(ctx);
                phase_ = Phase::Settling;
            } else if (explosion_ && explosion_->starts.size() == reading_order_.size()) {
                // All made: the frames kept for sharing are needed no more.
                release_explosion_frames();
            } else {
                // While the ring is moving or pulsing, a limited number of characters is prepared
                // per tick. Any still missing when it stops are made by explode_singularity.
                prepare_explosion(ctx, kExplosionPreparedPerTick);
            }
            break;
        }
        case Phase::Settling:
            // Freed a tick after the explosion, which is long enough without it.
            explosion_.reset();
            // The effect ends as soon as every character has settled and cooled down, without a
            // further frame.
            if (ctx.active.count == 0) return std::nullopt;
            break;
    }
    ctx.update(*this);
    // True after the tick in which form_ring_step set the ring turning. start_infall empties the
    // list, so this branch is not taken again.
    if (phase_ == Phase::RotationAndInfall && !star_ids_.empty()) {
        // The ring is formed: the next tick would start every star's fall first.
        return end_tick_then(ctx, [&] {
            start_infall(ctx);
            infall_started_ = true;
        });
    }
    // Looks at the ring after the update, so the end of the pulse is noticed in the tick it
    // happens. The phase stays the same until the next tick, and exploded_ tells that tick not to
    // start the explosion again.
    if (phase_ == Phase::Singularity && !exploded_ && !ring_busy(ctx)) {
        // The next tick would start the explosion first. Starting every character's scene and
        // path waits on memory for a tick's worth of time, and their first steps as long again.
        // Nothing draws a random number between here and there, so the characters still to be
        // made draw theirs in the same order.
        return end_tick_then(ctx, [&] {
            explode_singularity(ctx);
            exploded_ = true;
        });
    }
    return end_tick(ctx);
}

}  // namespace rilk
