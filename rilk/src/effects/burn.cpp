/*
 * Burns the text character by character along an order fixed before the first frame. build gives
 * each input character a burn scene and a fade scene, fills a pool of smoke particles and runs the
 * spanning tree to its end for the burn order. next_frame then walks that order and starts burn
 * scenes; the end of one starts the fade and calls back into on_callback, which may send up smoke.
 * The end of a smoke scene calls back as well and returns the particle to the pool for another
 * use.
 */
#include "effects/burn.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"
#include "utils/spanning_tree.hpp"

namespace rilk {
namespace {

constinit LazyDefault kSmokeChance{0.5};

const std::vector<std::string> kBurnGlyphs{"'", ".", "▖", "▙", "█", "▜", "▀", "▝", "."};
constexpr std::int64_t kFireSteps = 10;
constexpr std::int64_t kBurnFrameTicks = 4;
constexpr std::int64_t kFadeSteps = 8;
constexpr std::int64_t kFadeFrameTicks = 4;
constexpr std::int64_t kSmokeSteps = 9;
constexpr std::int64_t kSmokeFrameTicks = 10;
constexpr std::int64_t kSmokeLayer = 2;
constexpr double kSmokeSpeed = 0.5;
constexpr std::int64_t kSmokeDrift = 4;

const SharedId kBurnScene{"burn"};
const SharedId kSmokeScene{"smoke"};

// A space nobody coloured has nothing to burn; fill characters never carry input colours.
bool passed_over(const Character& ch, ExistingColorHandling handling) {
    if (ch.symbol != " ") return false;
    // A space with a background colour burns under Dynamic, but with Ignore its colours do not
    // count and it is passed over. Symbols other than a space have already been let through.
    return handling == ExistingColorHandling::Ignore ||
           (!ch.animation.input_fg && !ch.animation.input_bg);
}

}  // namespace

Command BurnConfig::add_options(Command cmd) {
    cmd.group("BurnConfig");
    cmd.arg(Arg::single("starting_color", kinds::color())
                .help("Color of the characters before they start to burn")
                .default_value("837373"));
    cmd.arg(Arg::list("burn_colors", kinds::color())
                .help("Colors transitioned through as the characters burn")
                .default_values({"ffffff", "fff75d", "fe650d", "8A003C", "510100"}));
    cmd.arg(Arg::single("smoke_chance", kinds::unit_float())
                .help("Chance a given character will produce smoke while burning. Use 0 for no "
                      "smoke")
                .default_value(kSmokeChance.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"00c3ff", "ffff1c"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<BurnConfig> BurnConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    BurnConfig config{
        .starting_color = read.one<Color>("starting_color"),
        .burn_colors = read.many<Color>("burn_colors"),
        .smoke_chance = read.one<double>("smoke_chance"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Serves as the factory for both prefill in build and acquire in emit_smoke. It returns a plain
// id, so a failure has no way back to the caller and ends in invariant_stop. The smoke scene is
// made here once and replayed on each use.
CharId spawn_smoke_particle(ParticlePool& pool, EngineCtx& ctx) {
    const CharId id = pool.add_particle(ctx);
    Result<Gradient> smoke =
        Gradient::make({Color::parse("504F4F").value(), Color::parse("C7C7C7").value()},
                       {kSmokeSteps}, true, false);
    if (!smoke) invariant_stop("smoke gradient: " + smoke.error());
    Character& ch = ctx.terminal.character(id);
    const SharedId scene_id = ch.animation.new_scene(false, std::nullopt, std::nullopt,
                                                     kSmokeScene.view(), ch.from_input);
    Scene& scene = scene_of(ctx, id, scene_id);
    for (const Color& color : smoke->spectrum) {
        Result<void> added = scene.add_frame(ch.symbol, kSmokeFrameTicks, ColorPair{color, {}});
        if (!added) invariant_stop("smoke frame: " + added.error());
    }
    ch.layer = kSmokeLayer;
    // Registered once for the particle's life: every reuse plays the same scene to its end, and
    // a registration per use would pile up callbacks on the particles used most.
    if (Result<void> r =
            ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(kSmokeScene),
                               EventAction::callback(Burn::kSmokeDone));
        !r)
        invariant_stop("register reclaim: " + r.error());
    return id;
}

std::optional<InputError> Burn::build(EngineCtx& ctx) {
    Result<CharId> start = random_start_character(ctx, true);
    if (!start) return InputError::other(start.error());
    // The tree is stepped to completion further down, so the whole order is known before the first
    // frame and next_frame has just an index to move.
    RandomFrontierTree tree = RandomFrontierTree::from_start(start.value(), true);

    Result<ParticlePool> pool =
        ParticlePool::create({".", ",", "'", "`", "#", "*"}, kSmokePoolSize);
    if (!pool) return InputError::other(pool.error());
    // Filling the pool to its full 2000 here adds the particles to the terminal before the input
    // characters are selected; input_only keeps them out of that selection.
    if (Result<void> r = pool->prefill(ctx, kSmokePoolSize, spawn_smoke_particle); !r)
        return InputError::other(r.error());
    smoke_pool_ = std::move(pool).value();

    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();

    std::vector<CharId> ids =
        ctx.terminal.select_characters(Terminal::CharacterSelection::input_only());
    std::sort(ids.begin(), ids.end());
    for (const CharId id : ids) {
        const Color* color = final.color_at(ctx.terminal.character(id).input_coord);
        if (color == nullptr) invariant_stop("gradient mapping");
        final_colors_.insert(id, ColorPair{*color, std::nullopt});
    }

    Result<Gradient> fire = Gradient::make(config_.burn_colors, {kFireSteps}, true, false);
    if (!fire) return InputError::other(fire.error());

    while (!tree.done) tree.step(ctx);

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    // back() on an empty vector is undefined, hence the check. The last fire colour starts each
    // fade, so burning runs into fading without a jump in colour.
    if (fire->spectrum.empty()) invariant_stop("fire gradient spectrum");
    const Color last_fire = fire->spectrum.back();

    for (const CharId id : ids) {
        ctx.terminal.set_visible(id, true);
        Character& ch = ctx.terminal.character(id);
        ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt,
                                    ColorPair{config_.starting_color, std::nullopt});
        ch.animation.new_scene(false, std::nullopt, std::nullopt, kBurnScene.view(), ch.from_input);
        Result<void> added =
            scene_of(ctx, id, kBurnScene)
                .add_gradient_frames(kBurnGlyphs, kBurnFrameTicks, &*fire, nullptr);
        if (!added) return InputError::other(added.error());

        const SharedId final_scene =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        Scene& fade_scene = scene_of(ctx, id, final_scene);
        // Here the fade ends in the colour stored in final_colors_ above; under Dynamic it ends in
        // the character's input colours or, with neither of them present, is a single uncoloured
        // frame.
        if (!dynamic) {
            const ColorPair& target = final_colors_.at(id);
            const Gradient fade = two_stop_gradient(last_fire, *target.fg, kFadeSteps);
            for (const Color& color : fade.spectrum) {
                added = fade_scene.add_frame(ch.symbol, kFadeFrameTicks, ColorPair{color, {}});
                if (!added) return InputError::other(added.error());
            }
        } else {
            std::optional<Gradient> fg, bg;
            if (ch.animation.input_fg)
                fg = two_stop_gradient(last_fire, *ch.animation.input_fg, kFadeSteps);
            if (ch.animation.input_bg)
                bg = two_stop_gradient(last_fire, *ch.animation.input_bg, kFadeSteps);
            if (!fg && !bg)
                added = fade_scene.add_frame(ch.symbol, kFadeFrameTicks, std::nullopt);
            else
                added = fade_scene.add_gradient_frames({ch.symbol}, kFadeFrameTicks,
                                                       fg ? &*fg : nullptr, bg ? &*bg : nullptr);
            if (!added) return InputError::other(added.error());
        }

        if (Result<void> r =
                ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(kBurnScene),
                                   EventAction::activate_scene(final_scene));
            !r)
            return InputError::other(r.error());
        // Second listener on the same scene end: the one above starts the fade, this one leads to
        // emit_smoke, so smoke leaves a character when its burning is over.
        if (Result<void> r =
                ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(kBurnScene),
                                   EventAction::callback(kBurnDone));
            !r)
            return InputError::other(r.error());
    }

    burn_order_ = std::move(tree.order);
    next_burn_ = 0;
    return std::nullopt;
}

std::optional<std::string> Burn::next_frame(EngineCtx& ctx) {
    // The order may be used up while characters still burn, fade or smoke, so the effect ends when
    // ctx.active is empty as well.
    const bool order_left = next_burn_ < burn_order_.size();
    if (!order_left && ctx.active.count == 0) return std::nullopt;
    // Drawn even when the order is used up; moving it into the branch would change the random
    // sequence that smoke draws from in the last ticks.
    const std::int64_t count = ctx.rng.randint(2, 4);
    if (order_left) {
        const ExistingColorHandling handling = ctx.terminal.config.existing_color_handling;
        for (std::int64_t i = 0; i < count && next_burn_ < burn_order_.size(); ++i) {
            const CharId id = burn_order_[next_burn_++];
            // A skipped character still uses up one of the count: with 3 drawn and one plain space
            // among them, two catch fire. build makes burn scenes for input characters alone, so
            // fill spaces in the order have to be held back here.
            if (passed_over(ctx.terminal.character(id), handling)) continue;
            ctx.activate_scene(*this, id, kBurnScene.view());
            ctx.active.insert(id);
        }
    }
    return finish_tick(ctx, *this);
}

void Burn::on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) {
    // id is the particle for kSmokeDone and the burnt character for kBurnDone. Release hangs on
    // the end of the scene, not of the path, so a particle goes back even if it has not reached
    // its target.
    if (callback.id == kSmokeDone) {
        if (!smoke_pool_) invariant_stop("smoke pool");
        smoke_pool_->release(ctx, id, true, true);
    } else if (callback.id == kBurnDone) {
        emit_smoke(ctx, id);
    }
}

void Burn::emit_smoke(EngineCtx& ctx, CharId origin_id) {
    const Coord origin = ctx.terminal.character(origin_id).input_coord;
    // One draw per burnt character; at a chance of 0.5 a draw of 0.3 gives smoke and 0.7 does not.
    if (ctx.rng.random() > config_.smoke_chance) return;
    ++smoke_count_;
    if (!smoke_pool_) invariant_stop("smoke pool");
    ParticlePool& pool = *smoke_pool_;
    const std::optional<CharId> taken = pool.acquire(ctx, spawn_smoke_particle);
    if (!taken) return;
    const CharId id = *taken;

    Character& ch = ctx.terminal.character(id);
    // A reused particle still carries its last flight. The active path is dropped before the paths
    // are cleared so that it does not outlive the path it names, and clearing keeps old paths from
    // piling up. The scenes stay, because the smoke scene and its event are made once; reset below
    // rewinds it.
    ch.motion.active_path.reset();
    ch.animation.active_scene.reset();
    ch.motion.paths.clear();
    ch.motion.coord = origin;
    Scene* smoke = ch.animation.scenes.get(kSmokeScene);
    if (smoke == nullptr) invariant_stop("smoke scene");
    smoke->reset();

    Result<SharedId> path =
        ch.motion.new_path(kSmokeSpeed, std::nullopt, std::nullopt, 0, false, "");
    if (!path) invariant_stop("smoke path: " + path.error());
    // The drift is up to 4 columns to either side, so smoke from column 10 ends between 6 and 14.
    // The column may lie outside the canvas; the row, one above the top, does.
    const std::int64_t column =
        ctx.rng.randint(origin.column - kSmokeDrift, origin.column + kSmokeDrift);
    const Coord target{column, ctx.terminal.canvas.top + 1};
    Result<WaypointKey> waypoint =
        path_of(ctx, id, path.value()).new_waypoint(target, std::nullopt, "");
    if (!waypoint) invariant_stop("smoke waypoint: " + waypoint.error());

    ctx.activate_path(*this, id, path.value().view());
    ctx.activate_scene(*this, id, kSmokeScene.view());
    ctx.terminal.set_visible(id, true);
    ctx.active.insert(id);
}

}  // namespace rilk
