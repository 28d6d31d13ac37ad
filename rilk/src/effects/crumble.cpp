/*
 * Plays a text effect in which the input characters fade, drop to the bottom of the canvas as
 * dust, rise to its top and fly back to their places, where they brighten to white and settle.
 * build works out the colours and calls set_up for each character, which makes its scenes and
 * paths and registers the events that lead from one to the next. next_frame then moves phase_ from
 * weakening through vacuuming and reforming to finished. The phases share ctx.active, and none
 * ends before that set is empty.
 */
#include "effects/crumble.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "cli/reading.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

// These three have names because the phase steps start them by name long after set_up has
// returned; the other scenes and the fall path are reached through ids held in the event
// registrations.
constexpr std::string_view kWeakenScene = "weaken";
constexpr std::string_view kTopPath = "top";
constexpr std::string_view kHomePath = "input";
constexpr std::int64_t kFadeTicks = 4;
constexpr std::int64_t kWeakenSteps = 9;
constexpr std::int64_t kStrengthenSteps = 6;
constexpr std::int64_t kRestoreSteps = 9;
constexpr double kWeakLightness = 0.65;
constexpr double kDustLightness = 0.55;
constexpr std::array<std::string_view, 3> kDustSymbols{"*", ".", ","};
constexpr std::size_t kDustFrames = 5;

// Only for colour text fixed in the code: a parse failure here stops the program instead of being
// returned as an input error.
Color parse_fixed(std::string_view text) {
    Result<Color> color = Color::parse(text);
    if (!color) invariant_stop("built-in colour does not parse");
    return std::move(color).value();
}

// The per-character gradients of one colour slot (foreground or background): absent when the
// character has no colour there.
struct SlotGradients {
    std::optional<Gradient> weaken;
    std::optional<Gradient> strengthen;
    std::optional<Gradient> restore;
    std::optional<Color> weak;
    std::optional<Color> dust;
};

SlotGradients slot_gradients(const std::optional<Color>& base, const Color& white,
                             bool with_restore) {
    SlotGradients out;
    if (!base) return out;
    out.weak = scale_lightness(*base, kWeakLightness);
    out.dust = scale_lightness(*base, kDustLightness);
    out.strengthen = two_stop_gradient(*base, white, kStrengthenSteps);
    if (with_restore) out.restore = two_stop_gradient(white, *base, kRestoreSteps);
    out.weaken = two_stop_gradient(*out.weak, *out.dust, kWeakenSteps);
    return out;
}

// The pointer refers to the value inside the optional, so it must not outlive it; null means that
// this slot has no colour.
const Gradient* ptr(const std::optional<Gradient>& g) {
    return g ? &*g : nullptr;
}

// Turns the sense round: an empty result means success, which lets callers write "if (auto e =
// failed(...)) return e;".
std::optional<InputError> failed(const Result<void>& r) {
    if (r) return std::nullopt;
    return InputError::other(r.error());
}

}  // namespace

// Characters of the same colours have the same gradients, and those that share the symbol too
// the same fading frames: each is made once.
struct Crumble::Shared {
    struct Gradients {
        SlotGradients fgs, bgs;
    };
    struct Frames {
        SharedFrames weaken, strengthen, restore;
    };
    std::unordered_map<std::string, Gradients> gradients;  // by colours
    std::unordered_map<std::string, Frames> frames;        // by symbol, then colours
    const SharedId weaken_id{kWeakenScene};
    const SharedId home_id{kHomePath};
};

Command CrumbleConfig::add_options(Command cmd) {
    cmd.group("CrumbleConfig");
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"5CE1FF", "FF8C00"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("diagonal"));
    return cmd;
}

ArgResult<CrumbleConfig> CrumbleConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    CrumbleConfig config{
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    // Only finish yields the ArgResult, so config is not to be used on its own before this call.
    return read.finish(std::move(config));
}

// Needs final_colors_ to hold id already, as it is read with at() unless colour handling is
// dynamic. The first failing step returns its error at once, leaving the character partly set up
// and not queued for weakening.
std::optional<InputError> Crumble::set_up(EngineCtx& ctx, CharId id, const Color& grey,
                                          const Color& white, Shared& shared) {
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    Character& ch = ctx.terminal.character(id);
    const std::string symbol = ch.symbol;
    const bool keep = ch.from_input;
    const Coord home = ch.input_coord;

    // The colours the character crumbles from and returns to.
    std::optional<Color> fg, bg;
    bool uncoloured_restore = false;
    if (!dynamic) {
        fg = final_colors_.at(id).fg;
    } else {
        fg = ch.animation.input_fg;
        bg = ch.animation.input_bg;
        // Grey stands in only when the input gave neither colour. A character with just a
        // background keeps an empty foreground and fades through its background alone.
        if (!fg && !bg) {
            fg = grey;
            uncoloured_restore = true;
        }
    }
    // The first letter keeps apart two cases with equal colours: input text that is itself #808080
    // gets "c" and a restore gradient, while uncoloured text drawn in the same grey gets "u" and
    // none.
    std::string colors_key(1, uncoloured_restore ? 'u' : 'c');
    append_color_key(colors_key, fg);
    append_color_key(colors_key, bg);
    auto made = shared.gradients.find(colors_key);
    if (made == shared.gradients.end())
        made = shared.gradients
                   .emplace(colors_key,
                            Shared::Gradients{slot_gradients(fg, white, !uncoloured_restore),
                                              slot_gradients(bg, white, true)})
                   .first;
    // References into an unordered_map stay valid when later entries are added, so these may be
    // held while the maps grow.
    const SlotGradients& fgs = made->second.fgs;
    const SlotGradients& bgs = made->second.bgs;
    // Whatever the shared frames depend on must be part of this key: the symbol, both colours and
    // the uncoloured flag. A new input to the frame-making lambdas below that is left out of it
    // would give characters each other's frames.
    Shared::Frames& frames = shared.frames[symbol + colors_key];

    ctx.terminal.set_visible(id, true);
    // Five scenes, three paths and three registrations, made one by one below: room for them
    // at once, as the lists would regrow on the way, moving what they hold.
    {
        Character& c = ctx.terminal.character(id);
        c.animation.scenes.reserve(c.animation.scenes.size() + 5);
        c.motion.paths.reserve(c.motion.paths.size() + 3);
        c.event_registrations.reserve(c.event_registrations.size() + 3);
    }

    Animation& animation = ctx.terminal.character(id).animation;
    const SharedId initial = animation.new_scene(false, std::nullopt, std::nullopt, "", keep);
    if (auto e =
            failed(scene_of(ctx, id, initial).add_frame(symbol, 1, ColorPair{fgs.weak, bgs.weak})))
        return e;
    ctx.activate_scene(*this, id, initial.view());

    const Canvas& canvas = ctx.terminal.canvas;
    Motion& motion = ctx.terminal.character(id).motion;
    Result<SharedId> fall =
        motion.new_path(0.65, Easing(EasingKind::OutBounce), std::nullopt, 0, false, "");
    if (!fall) return InputError::other(fall.error());
    // Falls straight down: the column stays the character's own and only the row changes.
    if (auto w = path_of(ctx, id, fall.value())
                     .new_waypoint(Coord{home.column, canvas.bottom}, std::nullopt, "");
        !w)
        return InputError::other(w.error());

    Animation& anim = ctx.terminal.character(id).animation;
    const SharedId weaken = anim.new_scene(false, std::nullopt, std::nullopt, kWeakenScene, keep);
    if (auto e = failed(frames.weaken.add(scene_of(ctx, id, weaken), [&](Scene& scene) {
            return scene.add_gradient_frames({symbol}, kFadeTicks, ptr(fgs.weaken),
                                             ptr(bgs.weaken));
        })))
        return e;

    Result<SharedId> top = ctx.terminal.character(id).motion.new_path(
        1.0, Easing(EasingKind::OutQuint), std::nullopt, 0, false, kTopPath);
    if (!top) return InputError::other(top.error());
    if (auto w = path_of(ctx, id, top.value())
                     .new_waypoint(
                         Coord{home.column, canvas.top},
                         std::vector<Coord>{Coord{canvas.center_column, canvas.center_row}}, "");
        !w)
        return InputError::other(w.error());
    Result<SharedId> back = new_home_path(ctx, id, 1.0, std::nullopt, 0, kHomePath, "");
    if (!back) return InputError::other(back.error());

    Animation& later = ctx.terminal.character(id).animation;
    const SharedId strengthen = later.new_scene(false, std::nullopt, std::nullopt, "", keep);
    if (auto e = failed(frames.strengthen.add(scene_of(ctx, id, strengthen), [&](Scene& scene) {
            return scene.add_gradient_frames({symbol}, kFadeTicks, ptr(fgs.strengthen),
                                             ptr(bgs.strengthen));
        })))
        return e;
    const SharedId restore = later.new_scene(false, std::nullopt, std::nullopt, "", keep);
    if (auto e = failed(frames.restore.add(scene_of(ctx, id, restore), [&](Scene& scene) {
            // Text that came without colours ends on a single frame without colours, so the grey
            // borrowed for the effect does not stay on it.
            return uncoloured_restore
                       ? scene.add_frame(symbol, kFadeTicks, std::nullopt)
                       : scene.add_gradient_frames({symbol}, kFadeTicks, ptr(fgs.restore),
                                                   ptr(bgs.restore));
        })))
        return e;

    const SharedId dust = later.new_scene(false, SyncMode::Distance, std::nullopt, "", keep);
    Scene& dust_scene = scene_of(ctx, id, dust);
    dust_scene.reserve_frames(kDustFrames);
    const ColorPair dust_colors{fgs.dust, bgs.dust};
    // These frames are drawn at random for each character, so they are not shared, and a symbol
    // may repeat. Five draws per character come from ctx.rng, 500 for 100 characters, so changing
    // their number shifts the random choices that follow, including the shuffles in build.
    for (std::size_t i = 0; i < kDustFrames; ++i) {
        const std::string_view bit = ctx.rng.choice(kDustSymbols);
        if (auto e = failed(dust_scene.add_frame(bit, 1, dust_colors))) return e;
    }

    const SharedId& weaken_id = shared.weaken_id;
    const SharedId& home_id = shared.home_id;
    struct Registration {
        EventKind kind;
        EventTarget target;
        EventAction action;
    };
    // The end of weaken starts the fall, the layer change and the dust; the end of the home path
    // starts strengthen, whose end starts restore. Nothing is registered for the end of the fall
    // or of the top path, so there the character waits for vacuum_step or the reform to move it
    // on.
    const Registration registrations[] = {
        {EventKind::SceneComplete, EventTarget::scene(weaken_id),
         EventAction::activate_path(fall.value())},
        {EventKind::SceneComplete, EventTarget::scene(weaken_id), EventAction::set_layer(1)},
        {EventKind::SceneComplete, EventTarget::scene(weaken_id),
         EventAction::activate_scene(dust)},
        {EventKind::PathComplete, EventTarget::path(home_id),
         EventAction::activate_scene(strengthen)},
        {EventKind::SceneComplete, EventTarget::scene(strengthen),
         EventAction::activate_scene(restore)},
    };
    for (const Registration& reg : registrations)
        if (auto e = failed(ctx.register_event(id, reg.kind, reg.target, reg.action))) return e;

    pending_weaken_.push_back(id);
    return std::nullopt;
}

std::optional<InputError> Crumble::build(EngineCtx& ctx) {
    const Color grey = parse_fixed("#808080");
    const Color white = parse_fixed("#ffffff");
    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();

    reading_order_ =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);
    Shared shared;
    for (const CharId id : reading_order_) {
        // Must come before set_up, which looks this entry up.
        final_colors_.insert(id, ColorPair{final.color_of(ctx, id), std::nullopt});
        if (auto e = set_up(ctx, id, grey, white, shared)) return e;
    }
    // Only after the last set_up, since each call looks into both maps.
    release_in_pieces(shared.frames);
    release_in_pieces(shared.gradients);

    ctx.rng.shuffle(pending_weaken_);
    weaken_next_ = 0;
    // Twelve calls of weaken_step only count down, and the thirteenth releases the first
    // character.
    weaken_countdown_ = 12;
    delay_max_ = 12;
    delay_min_ = 9;
    batch_max_ = 1;
    reform_started_ = false;
    phase_ = CrumblePhase::Weakening;
    // A separate list with its own shuffle, so characters rise in a different random order from
    // the one in which they crumbled.
    pending_raise_ = ctx.terminal.input_ids;
    raise_next_ = 0;
    rising_.clear();
    ctx.rng.shuffle(pending_raise_);
    return std::nullopt;
}

// Releases random batches with pauses between them. After a batch, three of the five possible
// draws raise the largest batch by one and shorten both delay bounds by one, down to zero, so the
// crumbling speeds up: 9 to 12 ticks becomes 8 to 11, and after twelve such draws there is no
// pause. The lower bound never passes the upper one.
void Crumble::weaken_step(EngineCtx& ctx) {
    if (weaken_next_ < pending_weaken_.size()) {
        if (weaken_countdown_ > 0) {
            --weaken_countdown_;
        } else {
            const std::int64_t n = ctx.rng.randint(1, batch_max_);
            // The number left is passed in so that the loop cannot run past the end of the list: a
            // draw of 5 with 2 left takes 2.
            const std::size_t take = bounded_repeats(n, pending_weaken_.size() - weaken_next_);
            for (std::size_t i = 0; i < take; ++i) {
                const CharId id = pending_weaken_[weaken_next_++];
                ctx.activate_scene(*this, id, kWeakenScene);
                ctx.active.insert(id);
            }
            weaken_countdown_ = ctx.rng.randint(delay_min_, delay_max_);
            if (ctx.rng.randint(0, 4) >= 2) {
                ++batch_max_;
                delay_max_ = std::max<std::int64_t>(delay_max_ - 1, 0);
                delay_min_ = std::max<std::int64_t>(delay_min_ - 1, 0);
            }
        }
    }
    // Both tests are needed: the active set can be empty during a pause, as it is before the first
    // batch, while characters still wait in the list.
    if (weaken_next_ >= pending_weaken_.size() && ctx.active.count == 0)
        phase_ = CrumblePhase::Vacuuming;
}

void Crumble::vacuum_step(EngineCtx& ctx) {
    // Runs on every call before the phase test, so by the call that finds the active set empty,
    // each raised character has had its way home started.
    ready_homes(ctx);
    if (raise_next_ < pending_raise_.size()) {
        const std::int64_t n = ctx.rng.randint(3, 10);
        const std::size_t take = bounded_repeats(n, pending_raise_.size() - raise_next_);
        for (std::size_t i = 0; i < take; ++i) {
            const CharId id = pending_raise_[raise_next_++];
            ctx.activate_path(*this, id, kTopPath);
            ctx.active.insert(id);
            rising_.push_back(id);
        }
    }
    // An empty set is test enough here, because each call adds at least one character while the
    // list lasts. With 3 to 10 a call, 25 characters take between three and nine calls.
    if (ctx.active.count == 0) phase_ = CrumblePhase::Reforming;
}

// A raised character that has left the active set stands still at the top until the reform,
// and starting a path only sets it up from where the character stands: its way home is started
// now rather than with every other character's in the first tick of the reform.
void Crumble::ready_homes(EngineCtx& ctx) {
    const SharedId home = SharedId::interned(kHomePath);  // found by identity
    // The predicate does the work as well as the choosing: returning true drops the character from
    // the list, so its path home is started only once.
    std::erase_if(rising_, [&](CharId id) {
        if (ctx.active.contains(id)) return false;
        ctx.activate_path(*this, id, home);
        return true;
    });
}

void Crumble::reform_step(EngineCtx& ctx) {
    // The flag lets this block run once. Without it each call would put the characters back into
    // the active set, which would then never be found empty.
    if (!reform_started_) {
        const SharedId home = SharedId::interned(kHomePath);  // found by identity
        for_each_prefetched(ctx.terminal, rising_,
                            [&](CharId id) { ctx.activate_path(*this, id, home); });
        rising_.clear();
        for (const CharId id : reading_order_) ctx.active.insert(id);
        reform_started_ = true;
    }
    if (ctx.active.count == 0) phase_ = CrumblePhase::Finished;
}

// A step may change phase_, but that takes effect on the next call, and the current one still
// produces a frame. With no input characters the three phases therefore last one call each, and
// the fourth call returns nullopt, which marks the end.
std::optional<std::string> Crumble::next_frame(EngineCtx& ctx) {
    switch (phase_) {
        case CrumblePhase::Weakening:
            weaken_step(ctx);
            break;
        case CrumblePhase::Vacuuming:
            vacuum_step(ctx);
            break;
        case CrumblePhase::Reforming:
            reform_step(ctx);
            break;
        case CrumblePhase::Finished:
            return std::nullopt;
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
