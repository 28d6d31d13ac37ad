#include "effects/unstable.hpp"

#include <algorithm>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "engine/path_step.hpp"
#include "engine/prefetch.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kExplosionSpeed{1.0};
constinit LazyDefault kReassemblySpeed{1.0};

constexpr std::int64_t kFadeSteps = 12;  // 13 colours
constexpr std::int64_t kRumbleTicks = 10;
constexpr std::int64_t kFinalTicks = 3;
constexpr std::int64_t kQuietRumbleFrames = 30;

const char* const kExplosionPath = "explosion";
const char* const kReassemblyPath = "reassembly";
const char* const kRumbleScene = "rumble";
const char* const kFinalScene = "final";

Color grey() {
    Result<Color> c = Color::parse("808080");
    if (!c) invariant_stop("built-in colour does not parse");
    return c.value();
}

// -1, 0 or 1 from the top two bits of a word, drawing again on 3.
std::int64_t jitter_offset(Rng& rng) {
    for (;;) {
        const std::uint64_t bits = rng.next_u64() >> 62;
        if (bits != 3) return static_cast<std::int64_t>(bits) - 1;
    }
}

Result<void> add_fade(Scene& scene, const std::string& symbol, std::int64_t ticks,
                      const std::optional<Gradient>& fg, const std::optional<Gradient>& bg) {
    return scene.add_gradient_frames({symbol}, ticks, fg ? &*fg : nullptr, bg ? &*bg : nullptr);
}

}  // namespace

Command UnstableConfig::add_options(Command cmd) {
    cmd.group("UnstableConfig");
    cmd.arg(Arg::single("unstable_color", kinds::color())
                .help("Color transitioned to as the characters become unstable")
                .default_value("ff9200"));
    cmd.arg(Arg::single("explosion_ease", kinds::easing())
                .help("Easing function to use for character movement during the explosion")
                .default_value("out_expo"));
    cmd.arg(Arg::single("explosion_speed", kinds::positive_float())
                .help("Speed of characters during explosion")
                .default_value(kExplosionSpeed.text()));
    cmd.arg(Arg::single("reassembly_ease", kinds::easing())
                .help("Easing function to use for character reassembly")
                .default_value("out_expo"));
    cmd.arg(Arg::single("reassembly_speed", kinds::positive_float())
                .help("Speed of characters during reassembly")
                .default_value(kReassemblySpeed.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<UnstableConfig> UnstableConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    UnstableConfig config{
        .unstable_color = read.one<Color>("unstable_color"),
        .explosion_ease = read.one<Easing>("explosion_ease"),
        .explosion_speed = read.one<double>("explosion_speed"),
        .reassembly_ease = read.one<Easing>("reassembly_ease"),
        .reassembly_speed = read.one<double>("reassembly_speed"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

const Coord* Unstable::start_coord(CharId id) const {
    if (id >= start_coords_.size() || !start_coords_[id]) return nullptr;
    return &*start_coords_[id];
}

std::optional<InputError> Unstable::build(EngineCtx& ctx) {
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    ids_ = final.ids;
    const std::size_t n = ids_.size();
    start_coords_.assign(ctx.terminal.characters().size(), std::nullopt);
    explosion_cells_.assign(ctx.terminal.characters().size(), std::nullopt);

    const Color& unstable = config_.unstable_color;
    if (n > 0) {
        const Color no_colour = grey();
        for (std::size_t i = 0; i < n; ++i) {
            const CharId id = ids_[i];
            final_colors_.insert(id, final.pairs[i]);
            if (dynamic) {
                const Character& ch = ctx.terminal.character(id);
                start_colors_.insert(id, ColorPair{ch.animation.input_fg.value_or(no_colour),
                                                   ch.animation.input_bg});
            } else {
                start_colors_.insert(id, final.pairs[i]);
            }
        }

        std::vector<Coord> homes;
        homes.reserve(n);
        for (const CharId id : ids_) homes.push_back(ctx.terminal.character(id).input_coord);
        RemainingList remaining(n);
        const Canvas& canvas = ctx.terminal.canvas;

        for (const CharId id : ids_) {
            Coord burst;
            switch (ctx.rng.next_u64() >> 62) {
                case 0:
                    burst = {canvas.left, canvas.random_row(ctx.rng, false)};
                    break;
                case 1:
                    burst = {canvas.right, canvas.random_row(ctx.rng, false)};
                    break;
                case 2:
                    burst = {canvas.random_column(ctx.rng, false), canvas.bottom};
                    break;
                default:
                    burst = {canvas.random_column(ctx.rng, false), canvas.top};
                    break;
            }
            explosion_cells_[id] = burst;
            const auto k = ctx.rng.randint(0, static_cast<std::int64_t>(remaining.size()) - 1);
            const Coord start = homes[remaining.take(static_cast<std::size_t>(k))];
            start_coords_[id] = start;

            Character& ch = ctx.terminal.character(id);
            ch.motion.coord = start;
            Result<SharedId> out =
                ch.motion.new_path(config_.explosion_speed, config_.explosion_ease, std::nullopt, 0,
                                   false, kExplosionPath);
            if (!out) return InputError::other(out.error());
            if (auto w = path_of(ctx, id, out.value()).new_waypoint(burst, std::nullopt, ""); !w)
                return InputError::other(w.error());
            Result<SharedId> home = new_home_path(ctx, id, config_.reassembly_speed,
                                                  config_.reassembly_ease, 0, kReassemblyPath);
            if (!home) return InputError::other(home.error());

            Character& c = ctx.terminal.character(id);
            const ColorPair& start_pair = start_colors_.at(id);
            const ColorPair& final_pair = final_colors_.at(id);
            if (!start_pair.fg) invariant_stop("unstable: start colour missing");

            const SharedId rumble = c.animation.new_scene(false, std::nullopt, std::nullopt,
                                                          kRumbleScene, c.from_input);
            std::optional<Gradient> rumble_bg;
            if (dynamic && start_pair.bg)
                rumble_bg = two_stop_gradient(*start_pair.bg, unstable, kFadeSteps);
            if (Result<void> r =
                    add_fade(scene_of(ctx, id, rumble), c.symbol, kRumbleTicks,
                             two_stop_gradient(*start_pair.fg, unstable, kFadeSteps), rumble_bg);
                !r)
                return InputError::other(r.error());

            const SharedId fin =
                c.animation.new_scene(false, std::nullopt, std::nullopt, kFinalScene, c.from_input);
            Scene& final_scene = scene_of(ctx, id, fin);
            std::optional<Gradient> fg, bg;
            // Without an input foreground the scene closes on the bare look of the input.
            bool has_tail = false;
            std::optional<ColorPair> tail;
            if (!dynamic) {
                if (!final_pair.fg) invariant_stop("unstable: final colour missing");
                fg = two_stop_gradient(unstable, *final_pair.fg, kFadeSteps);
            } else {
                if (final_pair.fg) fg = two_stop_gradient(unstable, *final_pair.fg, kFadeSteps);
                if (final_pair.bg) bg = two_stop_gradient(unstable, *final_pair.bg, kFadeSteps);
                if (!final_pair.fg) {
                    if (!final_pair.bg) fg = two_stop_gradient(unstable, no_colour, kFadeSteps);
                    has_tail = true;
                    if (final_pair.bg) tail = ColorPair{std::nullopt, final_pair.bg};
                }
            }
            if (Result<void> r = add_fade(final_scene, c.symbol, kFinalTicks, fg, bg); !r)
                return InputError::other(r.error());
            if (has_tail) {
                if (Result<void> r = final_scene.add_frame(c.symbol, kFinalTicks, tail); !r)
                    return InputError::other(r.error());
            }

            ctx.activate_scene(*this, id, kRumbleScene);
            if (dynamic) {
                Character& shown = ctx.terminal.character(id);
                shown.animation.set_appearance(shown.symbol, shown.from_input, std::nullopt,
                                               start_pair);
            }
            ctx.terminal.set_visible(id, true);
        }
    }

    hold_frames_ = 30;
    explosions_started_ = 0;
    reassemblies_started_ = 0;
    late_final_scenes_.clear();
    phase_ = kRumble;
    rumble_frames_ = 150;
    rumble_frame_ = 0;
    jitter_interval_ = 18;
    return std::nullopt;
}

bool Unstable::explosion_in_progress(const EngineCtx& ctx, CharId id) const {
    if (id >= explosion_cells_.size() || !explosion_cells_[id])
        invariant_stop("unstable: character without its explosion cell");
    return ctx.terminal.character(id).motion.coord != *explosion_cells_[id];
}

bool Unstable::reassembly_in_progress(EngineCtx& ctx, CharId id) const {
    // Only read (the scene lookup keeps its last hit): nothing here changes what shows, so the
    // character is not marked for the next frame.
    Character& ch = ctx.terminal.character_unmarked(id);
    return ch.motion.coord != ch.input_coord || !ch.animation.active_scene_complete();
}

std::optional<std::string> Unstable::next_frame(EngineCtx& ctx) {
    if (phase_ == kRumble) {
        // Starting a path only sets it up from where the character stands, and every rumble
        // tick begins with the text on its jumbled cells: the explosion paths are started a
        // share per tick here instead of all in the tick the explosion begins.
        const SharedId explosion = SharedId::interned(kExplosionPath);  // found by identity
        if (rumble_frame_ >= rumble_frames_) {
            phase_ = kExplosion;
            start_paths(ctx, explosions_started_, 1, explosion);
            ctx.active.clear();
            for (const CharId id : ids_) ctx.active.insert(id);
        } else {
            start_paths(ctx, explosions_started_, rumble_frames_ - rumble_frame_, explosion);
            std::string frame;
            if (rumble_frame_ > kQuietRumbleFrames && rumble_frame_ % jitter_interval_ == 0) {
                const std::int64_t row_offset = jitter_offset(ctx.rng);
                const std::int64_t column_offset = jitter_offset(ctx.rng);
                // Every character steps its scene in each rumble tick: the memory of those a
                // few places ahead is asked for first, as in the explosion's steps.
                for_each_step_prefetched(ctx, ids_, [&](CharId id) {
                    Coord& at = ctx.terminal.character(id).motion.coord;
                    at.column += column_offset;
                    at.row += row_offset;
                    ctx.scene_step(*this, id);
                });
                // The frame shows the jolt, and the characters go back after it.
                frame = end_tick_placed(ctx);
                for (const CharId id : ids_)
                    ctx.terminal.character(id).motion.coord = *start_coord(id);
                jitter_interval_ = jitter_interval_ > 1 ? jitter_interval_ - 1 : 1;
            } else {
                for_each_step_prefetched(ctx, ids_, [&](CharId id) { ctx.scene_step(*this, id); });
                frame = end_tick(ctx);
            }
            ++rumble_frame_;
            return frame;
        }
    }
    if (phase_ == kExplosion) {
        if (std::optional<std::string> frame = explosion(ctx)) return frame;
        phase_ = kReassembly;
        prepare_reassembly(ctx, 1);
        const SharedId final_scene = SharedId::interned(kFinalScene);  // found by identity
        for_each_prefetched(ctx.terminal, late_final_scenes_,
                            [&](CharId id) { ctx.activate_scene(*this, id, final_scene); });
        for (const CharId id : ids_) ctx.active.insert(id);
    }
    return reassembly(ctx);
}

// Steps every active character and keeps those `still_going` says are. A step touches only its
// own character (no events are registered), so each is judged right after its step, while it is
// still in cache, rather than in a second pass over thousands of characters.
template <class StillGoing>
void Unstable::step_active(EngineCtx& ctx, StillGoing&& still_going) {
    work_.clear();
    ctx.active.append_to(work_);
    std::size_t kept = 0;
    // The memory of the characters a few places ahead is asked for first: thousands move in
    // a tick, and each step would otherwise wait on its character, path and scene in turn.
    for_each_step_prefetched(ctx, work_, [&](CharId id) {
        // EngineCtx::path_step, inline.
        step_active_path(ctx, *this, id, ctx.terminal.character(id));
        ctx.scene_step(*this, id);
        if (still_going(id)) work_[kept++] = id;
    });
    ctx.active.clear();
    for (std::size_t i = 0; i < kept; ++i) ctx.active.insert(work_[i]);
}

// A frame of the explosion or of the hold after it; none once the hold is over.
std::optional<std::string> Unstable::explosion(EngineCtx& ctx) {
    if (ctx.active.count > 0) {
        step_active(ctx, [&](CharId id) { return explosion_in_progress(ctx, id); });
        return end_tick(ctx);
    }
    if (hold_frames_ > 0) {
        prepare_reassembly(ctx, static_cast<std::int64_t>(hold_frames_));
        --hold_frames_;
        return end_tick(ctx);
    }
    return std::nullopt;
}

std::size_t Unstable::share_end(std::size_t started, std::int64_t ticks_left) const {
    const std::size_t left = ids_.size() - started;
    const auto ticks = static_cast<std::size_t>(std::max<std::int64_t>(ticks_left, 1));
    return started + (left + ticks - 1) / ticks;
}

void Unstable::start_paths(EngineCtx& ctx, std::size_t& started, std::int64_t ticks_left,
                           const SharedId& path) {
    for (const std::size_t end = share_end(started, ticks_left); started < end; ++started)
        ctx.activate_path(*this, ids_[started], path);
}

// Nothing moves or changes its look while the text holds at the border, so the reassembly is
// made ready a share per hold tick rather than all in its first tick: a path only sets up from
// where the character stands, and the closing scene may start at once wherever its first look
// is the one already shown (looks are interned: the same look is the same pointer). The
// others start theirs when the reassembly begins.
void Unstable::prepare_reassembly(EngineCtx& ctx, std::int64_t ticks_left) {
    const SharedId reassembly = SharedId::interned(kReassemblyPath);  // found by identity
    const SharedId final_scene = SharedId::interned(kFinalScene);
    for (const std::size_t end = share_end(reassemblies_started_, ticks_left);
         reassemblies_started_ < end; ++reassemblies_started_) {
        const CharId id = ids_[reassemblies_started_];
        ctx.activate_path(*this, id, reassembly);
        const Animation& anim = ctx.terminal.character(id).animation;
        const Scene* scene = anim.scenes.get(final_scene);
        if (scene != nullptr && !scene->pending_empty() &&
            scene->frames[scene->pending_at(0)].visual == anim.current_visual)
            ctx.activate_scene(*this, id, final_scene);
        else
            late_final_scenes_.push_back(id);
    }
}

std::optional<std::string> Unstable::reassembly(EngineCtx& ctx) {
    if (ctx.active.count == 0) return std::nullopt;
    step_active(ctx, [&](CharId id) { return reassembly_in_progress(ctx, id); });
    return end_tick(ctx);
}

}  // namespace rilk
