/*
 * Plays a storm over the text: the text dims, rain falls and lightning strikes until the storm
 * time is up, then the text brightens again. build fills the particle pools and makes the text's
 * fade, unfade, flash and glow scenes; next_frame moves through the phases Start, Fading, Storm
 * and Unfading. Completed scenes and paths report to on_callback, which starts the storm, ends a
 * strike and returns particles to their pools. A bolt character circulates from bolt_pool_ to
 * bolt_queue_ when the bolt is built, to revealed_bolt_ when shown, and back to the pool after its
 * fade.
 */
#include "effects/thunderstorm.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "engine/prefetch.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

// One frame of `symbol` per colour of the spectrum, foreground only.
Result<void> add_spectrum_frames(Scene& scene, std::string_view symbol, std::int64_t ticks,
                                 const std::vector<Color>& spectrum) {
    // Stops at the first refused frame; the frames added before it stay in the scene.
    for (const Color& color : spectrum) {
        Result<void> r = scene.add_frame(symbol, ticks, ColorPair{color, std::nullopt});
        if (!r) return r;
    }
    return {};
}

constinit LazyDefault kTextGlowTime{6};
constinit LazyDefault kSparkGlowTime{18};
constinit LazyDefault kStormTime{12};
constinit LazyDefault kFinalGradientFrames{3};

// Characters made up front. Raindrops and sparks beyond these numbers are spawned when acquire
// needs them, and the bolt pool grows by kBoltRefill whenever a walk finds it empty.
constexpr std::uint64_t kRaindropPrefill = 50;
constexpr std::uint64_t kSparkPrefill = 200;
constexpr std::size_t kBoltPrefill = 200;
constexpr std::size_t kBoltRefill = 20;
constexpr std::int64_t kRaindropLayer = 1;
constexpr std::int64_t kSparkLayer = 2;
constexpr std::int64_t kBoltLayer = 1;
// A spectrum of 7 steps has 8 colours, so a text fade lasts 8 x 12 = 96 ticks. The dynamic variant
// reaches the same length with 7 frames from fade_gradients and one closing frame.
constexpr std::int64_t kTextFadeTicks = 12;
constexpr std::int64_t kFlashTicks = 6;
constexpr std::int64_t kBoltFadeTicks = 2;
constexpr std::int64_t kSpectrumSteps = 7;
// Must not exceed the number of colours in a spectrum of kSpectrumSteps, because fade_gradients
// reads that many entries from it. It is one less than that number, which leaves the end colour to
// the caller.
constexpr std::size_t kFadeFrames = 7;
// Rolled once in each storm tick that has no strike running, so a strike comes after about 125
// such ticks on average.
constexpr double kStrikeChance = 0.008;
constexpr double kBranchChance = 0.05;
constexpr double kBranchChanceDrop = 0.01;
constexpr std::uint64_t kSparkHold = 30;
// A bolt starts no branch that would take it past this many characters per canvas row. The
// branch chance comes back after every walk, so unchecked a bolt grows like 1.05^rows.
constexpr std::int64_t kBoltCharactersPerRow = 10;
// Once the storm time has passed, a running strike shows what is left of its bolt in at most
// this many reveal steps, so the storm ends within two seconds of its time on any canvas.
constexpr std::size_t kOverdueRevealSteps = 60;

// Scenes belong to a character, so text, bolts and sparks can use the same ids for different
// scenes: glow exists on text and sparks, fade and flash on text and bolts.
const SharedId kGlowScene{"glow"};
const SharedId kFadeScene{"fade"};
const SharedId kUnfadeScene{"unfade"};
const SharedId kFlashScene{"flash"};

// The n + 1 colours from a to b (n steps, not looping).
Result<Gradient> spectrum(const Color& a, const Color& b, std::int64_t steps,
                          bool looping = false) {
    return Gradient::make({a, b}, {steps}, false, looping);
}

// A side without a colour stays without one; otherwise the lightness is halved.
std::optional<Color> dimmed(const std::optional<Color>& color) {
    if (!color) return std::nullopt;
    return scale_lightness(*color, 0.5);
}

// A new spark: a symbol drawn from the pool's, made at the pool's origin with its glow.
struct SparkSpawner {
    // Held by reference, so the vector has to outlive the spawner. Here it is the member
    // spark_glow_colors_, which build fills before the first spark is made.
    const std::vector<Color>& colors;
    std::int64_t ticks;

    CharId operator()(ParticlePool& pool, EngineCtx& ctx) const {
        const CharId id = pool.add_particle(ctx);
        make_spark_glow_scene(ctx, id, colors, ticks);
        return id;
    }
};

// Each reuse of a particle adds a new path and registers a new event, so the old ones have to go
// first or they would pile up. Scenes are not listed: emit_spark starts the glow scene made when
// the spark was spawned and does not build it again.
constexpr ParticleResetOptions kParticleReset{.clear_paths = true,
                                              .clear_events = true,
                                              .clear_active_path = true,
                                              .clear_active_scene = true};

}  // namespace

// The option names are repeated as strings in from_matches, so a rename has to be made in both
// places.
Command ThunderstormConfig::add_options(Command cmd) {
    cmd.group("ThunderstormConfig");
    cmd.arg(Arg::single("lightning_color", kinds::color())
                .help("Color for the lightning strike")
                .default_value("68A3E8"));
    cmd.arg(Arg::single("glowing_text_color", kinds::color())
                .help("Color for the text when glowing after a lightning strike")
                .default_value("EF5411"));
    cmd.arg(Arg::single("text_glow_time", kinds::positive_int())
                .help("Number of frames to display each color in the post-lightning text glow "
                      "cooling gradient. Increase to slow down the cooling animation")
                .default_value(kTextGlowTime.text()));
    cmd.arg(Arg::list("raindrop_symbols", kinds::symbol())
                .help("Symbols to use for the raindrops")
                .default_values({"\\", ".", ","}));
    cmd.arg(Arg::list("spark_symbols", kinds::symbol())
                .help("Symbols to use for the lightning impact sparks")
                .default_values({"*", ".", "'"}));
    cmd.arg(Arg::single("spark_glow_color", kinds::color())
                .help("Color for the spark glow after a lightning strike")
                .default_value("ff4d00"));
    cmd.arg(Arg::single("spark_glow_time", kinds::positive_int())
                .help("Number of frames to display each color in the post-lightning spark "
                      "cooling gradient. Increase to slow down the cooling animation")
                .default_value(kSparkGlowTime.text()));
    cmd.arg(Arg::single("storm_time", kinds::positive_int())
                .help("Duration, in seconds, the storm will occur")
                .default_value(kStormTime.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient (applied across "
        "the canvas)",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(positive_final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<ThunderstormConfig> ThunderstormConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    // Designated initialisers have to keep to the field order of ThunderstormConfig.
    ThunderstormConfig config{
        .lightning_color = read.one<Color>("lightning_color"),
        .glowing_text_color = read.one<Color>("glowing_text_color"),
        .text_glow_time = read.one<std::int64_t>("text_glow_time"),
        .raindrop_symbols = read.many<std::string>("raindrop_symbols"),
        .spark_symbols = read.many<std::string>("spark_symbols"),
        .spark_glow_color = read.one<Color>("spark_glow_color"),
        .spark_glow_time = read.one<std::int64_t>("spark_glow_time"),
        .storm_time = read.one<std::int64_t>("storm_time"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Layer and colour are set once, when the drop is made; rain then gives a reused drop only a new
// position and path. Both the prefill and acquire use this function.
CharId spawn_raindrop(ParticlePool& pool, EngineCtx& ctx) {
    const CharId id = pool.add_particle(ctx);
    Character& ch = ctx.terminal.character(id);
    ch.layer = kRaindropLayer;
    ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt,
                                ColorPair{Color::parse("aaaaff").value(), std::nullopt});
    return id;
}

// Puts the spark on its layer and gives it one frame per colour, each shown for ticks. InCirc
// starts slowly and speeds up, which holds the early colours longer.
void make_spark_glow_scene(EngineCtx& ctx, CharId spark, const std::vector<Color>& colors,
                           std::int64_t ticks) {
    Character& ch = ctx.terminal.character(spark);
    ch.layer = kSparkLayer;
    ch.animation.new_scene(false, std::nullopt, Easing(EasingKind::InCirc), kGlowScene.view(),
                           ch.from_input);
    Scene& scene = scene_of(ctx, spark, kGlowScene);
    for (const Color& color : colors) {
        Result<void> added = scene.add_frame(ch.symbol, ticks, ColorPair{color, std::nullopt});
        // A stop rather than an error, because build has already tried the same colours and glow
        // time on a probe scene.
        if (!added) invariant_stop("spark glow frame failed: " + added.error());
    }
}

// Fades foreground and background separately and pairs them frame by frame. A side with both
// colours runs through a spectrum, a side with only one holds that colour throughout, and a side
// with none stays empty. The end colours are not reached, so the caller adds the closing frame.
Result<void> fade_gradients(Scene& scene, std::string_view symbol, const ColorPair& from,
                            const ColorPair& to) {
    using Side = std::array<std::optional<Color>, kFadeFrames>;
    auto side = [](const std::optional<Color>& a, const std::optional<Color>& b) -> Result<Side> {
        Side out;
        if (a && b) {
            Result<Gradient> g = spectrum(*a, *b, kSpectrumSteps);
            if (!g) return make_error(g.error());
            // The spectrum holds 8 colours at 0 to 7; this takes 0 to 6.
            for (std::size_t k = 0; k < kFadeFrames; ++k) out[k] = g->spectrum.at(k);
        } else if (a || b) {
            out.fill(a ? a : b);
        }
        return out;
    };
    Result<Side> fg = side(from.fg, to.fg);
    if (!fg) return make_error(fg.error());
    Result<Side> bg = side(from.bg, to.bg);
    if (!bg) return make_error(bg.error());
    for (std::size_t k = 0; k < kFadeFrames; ++k) {
        Result<void> added = scene.add_frame(symbol, kTextFadeTicks, ColorPair{(*fg)[k], (*bg)[k]});
        if (!added) return added;
    }
    return {};
}

Thunderstorm::Thunderstorm(ThunderstormConfig config) : config_(std::move(config)) {}

// Prepares everything the storm reuses. The glow colours have to exist before the sparks are
// prefilled, and the final gradient before the text scenes, which derive their bright and dim
// shades from it unless the input's own colours are kept.
std::optional<InputError> Thunderstorm::build(EngineCtx& ctx) {
    // A record made in code may hold an empty symbol list; that is the build's error to report.
    Result<ParticlePool> drops = ParticlePool::create(config_.raindrop_symbols, std::nullopt);
    if (!drops) return InputError::other(drops.error());
    raindrops_ = std::move(drops).value();
    // Unlike the raindrop pool, this one has an upper limit, and emit_spark has to cope with a
    // full pool.
    Result<ParticlePool> sparks = ParticlePool::create(config_.spark_symbols, kMaxSparks);
    if (!sparks) return InputError::other(sparks.error());
    sparks_ = std::move(sparks).value();

    if (Result<void> r = raindrops_.prefill(ctx, kRaindropPrefill, spawn_raindrop); !r)
        return InputError::other(r.error());

    Result<Gradient> glow = spectrum(config_.spark_glow_color,
                                     ctx.terminal.config.terminal_background_color, kSpectrumSteps);
    if (!glow) return InputError::other(glow.error());
    spark_glow_colors_ = std::move(glow).value().spectrum;
    // A glow time the engine refuses comes back from the build, not as a stop while spawning.
    Scene probe;
    for (const Color& color : spark_glow_colors_)
        if (Result<void> r =
                probe.add_frame("*", config_.spark_glow_time, ColorPair{color, std::nullopt});
            !r)
            return InputError::other(r.error());
    if (Result<void> r = sparks_.prefill(ctx, kSparkPrefill,
                                         SparkSpawner{spark_glow_colors_, config_.spark_glow_time});
        !r)
        return InputError::other(r.error());

    // Only a first value. It is set again when the storm really begins, by kFadeDone or, without
    // text, in the Start phase.
    storm_start_ = ctx.clock.run_time();

    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();

    // Symbol and position are placeholders: strike_bolt sets both before a character is queued to
    // be shown.
    for (std::size_t i = 0; i < kBoltPrefill; ++i)
        bolt_pool_.push_back(ctx.terminal.add_character("|", Coord{1, 1}));

    const Color grey = Color::parse("808080").value();
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    text_ids_ = ctx.terminal.select_characters(Terminal::CharacterSelection::input_only());
    // start_text_scene takes back() as the highest id, which holds only while the list is sorted.
    std::sort(text_ids_.begin(), text_ids_.end());
    const std::vector<CharId>& ids = text_ids_;
    // The four entries are the frames of the glow, fade, unfade and flash scenes, in that order.
    std::unordered_map<std::string, std::array<SharedFrames, 4>> text_looks;
    std::string key;

    for (const CharId id : ids) {
        Character& ch = ctx.terminal.character(id);
        ColorPair base;
        ColorPair input{ch.animation.input_fg, ch.animation.input_bg};
        if (dynamic) {
            // Grey stands in for an absent foreground, because the dim and bright shades below
            // need a colour to work from. The background may stay empty.
            base = ColorPair{input.fg ? input.fg : grey, input.bg};
        } else {
            const Color* color = final.color_at(ch.input_coord);
            if (color == nullptr) invariant_stop("final colour: coordinate outside the map");
            base.fg = *color;
        }
        const ColorPair dim{dimmed(base.fg), dimmed(base.bg)};
        if (!dim.fg) invariant_stop("storm fg");
        if (!base.fg) invariant_stop("visible fg");
        const Color bright = scale_lightness(*base.fg, 1.7);
        const std::string symbol = ch.symbol;
        const bool keep = ch.from_input;
        Result<void> added;
        auto fail = [](const std::string& message) { return InputError::other(message); };

        // Characters of the same symbol and colours share all four scenes' frames.
        key.clear();
        // All four colours go into the key, since with dynamic handling the unfade scene may end
        // in the input colours, which can differ from the base ones. The symbol has no fixed
        // length and comes last.
        append_color_key(key, base.fg);
        append_color_key(key, base.bg);
        append_color_key(key, input.fg);
        append_color_key(key, input.bg);
        key.append(symbol);
        std::array<SharedFrames, 4>& shared = text_looks[key];

        // Cools from the glow colour down to the dim shade, so a struck character ends up as dark
        // as the text around it. With the default of 6 ticks per colour, the 8 colours take 48
        // ticks.
        ch.animation.new_scene(false, std::nullopt, std::nullopt, kGlowScene.view(), keep);
        added = shared[0].add(scene_of(ctx, id, kGlowScene), [&](Scene& glow_scene) {
            Result<Gradient> glow_colors =
                spectrum(config_.glowing_text_color, *dim.fg, kSpectrumSteps);
            if (!glow_colors) return Result<void>(make_error(glow_colors.error()));
            for (const Color& color : glow_colors->spectrum) {
                Result<void> r =
                    glow_scene.add_frame(symbol, config_.text_glow_time, ColorPair{color, dim.bg});
                if (!r) return r;
            }
            if (dynamic) return glow_scene.add_frame(symbol, config_.text_glow_time, dim);
            return Result<void>{};
        });
        if (!added) return fail(added.error());

        ch.animation.new_scene(false, std::nullopt, std::nullopt, kFadeScene.view(), keep);
        ch.animation.new_scene(false, std::nullopt, std::nullopt, kUnfadeScene.view(), keep);
        // Made once for both scenes, and only when one of them is made.
        std::optional<Result<Gradient>> colors;
        auto fade_colors = [&]() -> const Result<Gradient>& {
            if (!colors) colors = spectrum(*base.fg, *dim.fg, kSpectrumSteps);
            return *colors;
        };
        // With dynamic handling the background fades too, and the closing frame sets the exact dim
        // pair that fade_gradients stops short of. Otherwise only the foreground is coloured.
        added = shared[1].add(scene_of(ctx, id, kFadeScene), [&](Scene& fade) -> Result<void> {
            if (dynamic) {
                Result<void> r = fade_gradients(fade, symbol, base, dim);
                if (r) r = fade.add_frame(symbol, kTextFadeTicks, dim);
                return r;
            }
            const Result<Gradient>& g = fade_colors();
            if (!g) return make_error(g.error());
            for (const Color& color : g->spectrum) {
                Result<void> r =
                    fade.add_frame(symbol, kTextFadeTicks, ColorPair{color, std::nullopt});
                if (!r) return r;
            }
            return {};
        });
        if (!added) return fail(added.error());
        added = shared[2].add(scene_of(ctx, id, kUnfadeScene), [&](Scene& unfade) -> Result<void> {
            if (dynamic) {
                Result<void> r = fade_gradients(unfade, symbol, dim, base);
                if (r) r = unfade.add_frame(symbol, kTextFadeTicks, base);
                // The two pairs differ only when the input had no foreground and grey took its
                // place. The extra frame then gives the character its original look back.
                if (r && !input.eq(base)) r = unfade.add_frame(symbol, kTextFadeTicks, input);
                return r;
            }
            const Result<Gradient>& g = fade_colors();
            if (!g) return make_error(g.error());
            // Walks the fade's colours backwards, so the text returns through exactly the shades
            // it went down by.
            for (auto it = g->spectrum.rbegin(); it != g->spectrum.rend(); ++it) {
                Result<void> r =
                    unfade.add_frame(symbol, kTextFadeTicks, ColorPair{*it, std::nullopt});
                if (!r) return r;
            }
            return {};
        });
        if (!added) return fail(added.error());

        ch.animation.new_scene(false, std::nullopt, std::nullopt, kFlashScene.view(), keep);
        added = shared[3].add(scene_of(ctx, id, kFlashScene), [&](Scene& flash) -> Result<void> {
            // The looping gradient rises from dim to bright and comes back, so the text is dim
            // again after the flash.
            Result<Gradient> flash_colors = spectrum(*dim.fg, bright, kSpectrumSteps, true);
            if (!flash_colors) return make_error(flash_colors.error());
            for (const Color& color : flash_colors->spectrum) {
                Result<void> r = flash.add_frame(symbol, kFlashTicks, ColorPair{color, dim.bg});
                if (!r) return r;
            }
            return {};
        });
        if (!added) return fail(added.error());

        // The first tick starts the fade: found at the list's last hit, the activation reads
        // that one entry, not the keys of those before it.
        scene_of(ctx, id, kFadeScene);
        ctx.terminal.set_visible(id, true);
    }
    release_in_pieces(text_looks);

    // One character can speak for the whole text, because all fades start in the same tick and
    // last equally long. Registering each of them would reset the storm's start time once per
    // character.
    if (!ids.empty())
        if (Result<void> r = ctx.register_event(ids.front(), EventKind::SceneComplete,
                                                EventTarget::scene(kFadeScene),
                                                EventAction::callback(kFadeDone));
            !r)
            return InputError::other(r.error());
    phase_ = ThunderstormPhase::Start;
    return std::nullopt;
}

// Plays one tick and returns its frame, or nothing once the text has faded back and no character
// is active. Fading has no work of its own here: the kFadeDone callback, raised during the update,
// moves it on to Storm.
std::optional<std::string> Thunderstorm::next_frame(EngineCtx& ctx) {
    if (ctx.active.count == 0 && phase_ == ThunderstormPhase::Unfading) return std::nullopt;
    switch (phase_) {
        case ThunderstormPhase::Start:
            start_text_scene(ctx, kFadeScene);
            phase_ = ThunderstormPhase::Fading;
            // No text, nothing to fade: the storm starts at once.
            if (text_ids_.empty()) {
                phase_ = ThunderstormPhase::Storm;
                storm_start_ = ctx.clock.run_time();
            }
            break;
        case ThunderstormPhase::Fading:
        case ThunderstormPhase::Unfading:
            break;
        case ThunderstormPhase::Storm: {
            rain(ctx);
            // Measured from the end of the fade, so the time spent dimming the text does not count
            // towards storm_time.
            const bool overdue =
                ctx.clock.run_time() - storm_start_ >= static_cast<double>(config_.storm_time);
            // The draw is made either way, so the rest of the storm draws as it always did.
            if (!striking_ && ctx.rng.random() < kStrikeChance && !overdue) start_strike(ctx);
            if (striking_) reveal(ctx, overdue);
            // glow_under runs from callbacks and only lists its characters; they join the active
            // set here, ahead of this tick's update. This has to come before the phase can change,
            // as the other phases do not empty the list.
            for (const CharId id : pending_activations_) ctx.active.insert(id);
            pending_activations_.clear();
            // A strike that is still running holds the storm open, so its bolt can finish fading
            // and its characters get back to the pool.
            if (overdue && !striking_) {
                if (!unfade_started_) start_text_scene(ctx, kUnfadeScene);
                phase_ = ThunderstormPhase::Unfading;
            }
            break;
        }
    }
    ctx.update(*this);
    // Advanced before unfade_due is asked, so that test sees the time the next tick will read.
    ctx.advance_clock();
    if (!unfade_due(ctx)) return ctx.terminal.render_frame();
    // The next tick ends the storm: before the text returns it only rains and draws, which touch
    // no text character. The text starts to return now, once this frame is placed, so that tick
    // does not also start eighteen thousand scenes.
    std::string frame = ctx.terminal.render_frame_placed();
    start_text_scene(ctx, kUnfadeScene);
    unfade_started_ = true;
    return frame;
}

// Mirrors the test that ends the storm in next_frame, one tick ahead of it. If either condition
// changes, the other has to follow, or the unfade would start at the wrong time.
bool Thunderstorm::unfade_due(const EngineCtx& ctx) const {
    // A real-time clock may pass the storm time between this tick and the next: only a virtual
    // one reads now what the next tick will.
    return phase_ == ThunderstormPhase::Storm && !striking_ && !unfade_started_ &&
           ctx.clock.is_virtual() &&
           ctx.clock.run_time() - storm_start_ >= static_cast<double>(config_.storm_time);
}

// Releases a group of 1 to 6 drops, then rests for 1 to 7 ticks. Each drop starts one row above
// the canvas, ends one row below it, and is handed back by its own path's completion event.
void Thunderstorm::rain(EngineCtx& ctx) {
    if (rain_pause_ > 0) {
        --rain_pause_;
        return;
    }
    const Canvas& canvas = ctx.terminal.canvas;
    const std::int64_t top = canvas.top;
    const std::int64_t bottom = canvas.bottom;
    const std::int64_t right = canvas.right;
    const std::int64_t n = ctx.rng.randint(1, 6);
    for (std::int64_t i = 0; i < n; ++i) {
        // Starts reach far to the left of the canvas because drops drift right as they fall. With
        // top 24 and bottom 1, a drop goes 25 columns right and 25 rows down; the lowest v, -23,
        // starts in column -24 and ends in column 1.
        const std::int64_t v = ctx.rng.randint(1 - top, right);
        const std::optional<CharId> taken = raindrops_.acquire(ctx, spawn_raindrop);
        // The raindrop pool was created without a limit, so acquire is expected to deliver a drop
        // every time.
        if (!taken) invariant_stop("raindrop pool");
        const CharId id = *taken;
        // Comes before the new path and registration, since it clears paths and events and would
        // wipe them out as well.
        ParticlePool::reset_particle(ctx, id, kParticleReset);
        Character& drop = ctx.terminal.character(id);
        drop.motion.coord = Coord{v - 1, top + 1};
        const double speed = ctx.rng.random() + 0.5;
        Result<SharedId> path =
            drop.motion.new_path(speed, std::nullopt, std::nullopt, 0, false, "");
        if (!path) invariant_stop("rain new_path failed: " + path.error());
        Result<WaypointKey> waypoint =
            path_of(ctx, id, path.value())
                .new_waypoint(Coord{v + top, bottom - 1}, std::nullopt, "");
        if (!waypoint) invariant_stop("rain new_waypoint failed: " + waypoint.error());
        if (Result<void> r =
                ctx.register_event(id, EventKind::PathComplete, EventTarget::path(path.value()),
                                   EventAction::callback(kRaindropDone));
            !r)
            invariant_stop("rain reclaim registration failed: " + r.error());
        ctx.activate_path(ignore_callback_, id, path.value().view());
        ctx.terminal.set_visible(id, true);
        ctx.active.insert(id);
    }
    rain_pause_ = static_cast<std::uint64_t>(ctx.rng.randint(1, 7));
}

// Builds the whole bolt and its scenes at once but shows none of it; reveal brings it out over the
// following ticks. striking_ stays set until the kStrikeDone callback, so two strikes never
// overlap and bolt_queue_ holds one bolt at a time.
void Thunderstorm::start_strike(EngineCtx& ctx) {
    striking_ = true;
    overdue_pace_ = 0;
    strike_bolt(ctx, false, 0);

    // Looping, so the bolt brightens and returns to its own colour, which is where the fade to the
    // background begins.
    Result<Gradient> flash =
        spectrum(config_.lightning_color, scale_lightness(config_.lightning_color, 1.7), 7, true);
    if (!flash) invariant_stop("strike gradient failed: " + flash.error());
    Result<Gradient> fade =
        spectrum(config_.lightning_color, ctx.terminal.config.terminal_background_color, 6);
    if (!fade) invariant_stop("strike fade gradient failed: " + fade.error());
    // Drawn once per strike and shared by the bolt and the text, so both flash in the same rhythm.
    // The last control value lies between -0.6 and 0.4.
    const Easing easing = Easing::cubic_bezier(0.0, 1.6, 1.0, ctx.rng.random() - 0.6);
    std::unordered_map<std::string, std::array<SharedFrames, 2>> bolt_looks;

    for (const CharId id : bolt_queue_) {
        Character& ch = ctx.terminal.character(id);
        // strike_bolt changes only the displayed look, so ch.symbol is still the bar the character
        // was made with. The slash or bar actually shown has to come from the current visual.
        const std::string symbol = ch.animation.current_visual != nullptr
                                       ? ch.animation.current_visual->symbol
                                       : ch.symbol;
        // The bolt's few symbols share their frames.
        std::array<SharedFrames, 2>& shared = bolt_looks[symbol];
        ch.animation.new_scene(false, std::nullopt, easing, kFlashScene.view(), ch.from_input);
        Result<void> added = shared[0].add(scene_of(ctx, id, kFlashScene), [&](Scene& flash_scene) {
            return add_spectrum_frames(flash_scene, symbol, kFlashTicks, flash->spectrum);
        });
        if (!added) invariant_stop("flash frame failed: " + added.error());
        ch.animation.new_scene(false, std::nullopt, std::nullopt, kFadeScene.view(), ch.from_input);
        added = shared[1].add(scene_of(ctx, id, kFadeScene), [&](Scene& fade_scene) {
            return add_spectrum_frames(fade_scene, symbol, kBoltFadeTicks, fade->spectrum);
        });
        if (!added) invariant_stop("fade frame failed: " + added.error());
        ch.layer = kBoltLayer;
        struct Registration {
            EventKind kind;
            const SharedId& scene;
            EventAction action;
            const char* failure;
        };
        // The flash leads into the fade. When the fade completes, the bolt character is hidden,
        // the text under it glows, and the character goes back to the pool. strike_bolt clears
        // these registrations before it uses the character again, so they do not build up from
        // strike to strike.
        const Registration registrations[] = {
            {EventKind::SceneComplete, kFlashScene, EventAction::activate_scene(kFadeScene),
             "flash->fade registration failed: "},
            {EventKind::SceneComplete, kFadeScene, EventAction::callback(kBoltHide),
             "hide registration failed: "},
            {EventKind::SceneComplete, kFadeScene, EventAction::callback(kBoltGlow),
             "glow registration failed: "},
            {EventKind::SceneComplete, kFadeScene, EventAction::callback(kBoltReturn),
             "return registration failed: "},
        };
        for (const Registration& r : registrations)
            if (Result<void> done =
                    ctx.register_event(id, r.kind, EventTarget::scene(r.scene), r.action);
                !done)
                invariant_stop(r.failure + done.error());
    }

    // The scenes were made under the interned id, so the lookups find it by identity, with each
    // character's scene list asked for a few places ahead.
    const SharedId flash_id = SharedId::interned(kFlashScene.view());
    // The text's flash scenes were made in build and are kept for the whole storm, so a strike
    // only has to give them its easing.
    for_each_scene_start(ctx.terminal, text_ids_, flash_id, [&](CharId id) {
        // Only the easing changes: nothing the frame shows.
        Scene* scene = ctx.terminal.character_for_scenes(id).animation.scenes.get(flash_id);
        if (scene == nullptr) invariant_stop("text flash scene missing");
        scene->easing = easing;
    });
}

// Shows the next 1 to 3 characters of the queue, then skips one tick, so the bolt grows in every
// second tick. Once the queue is empty it does nothing more until the next strike.
void Thunderstorm::reveal(EngineCtx& ctx, bool overdue) {
    if (reveal_countdown_ > 0) {
        --reveal_countdown_;
        return;
    }
    if (bolt_queue_.empty()) return;
    // Drawn even when the overdue pace then replaces it, so each step uses up one random number
    // either way.
    auto shown = static_cast<std::size_t>(ctx.rng.randint(0, 2)) + 1;
    if (overdue) {
        // Worked out once, at the first overdue step, by a division that rounds up: 600 characters
        // left give 10 per step, 610 give 11. A pace recomputed from the shrinking queue would get
        // slower with each step.
        if (overdue_pace_ == 0)
            overdue_pace_ = (bolt_queue_.size() + kOverdueRevealSteps - 1) / kOverdueRevealSteps;
        shown = std::max(shown, overdue_pace_);
    }
    for (std::size_t i = 0; i < shown && !bolt_queue_.empty(); ++i) {
        const CharId id = bolt_queue_.front();
        bolt_queue_.pop_front();
        revealed_bolt_.push_back(id);
        ctx.terminal.set_visible(id, true);
        reveal_countdown_ = 1;
        // Only the step that shows the last character triggers the impact, so it happens once per
        // bolt.
        if (bolt_queue_.empty()) impact(ctx);
    }
}

// Runs when the bolt is complete: sparks fly, and bolt and text start to flash in the same tick.
// The sparks come first, because emit_spark reads the end of revealed_bolt_, which is emptied
// further down.
void Thunderstorm::impact(EngineCtx& ctx) {
    const std::int64_t m = ctx.rng.randint(11, 17);
    // The bound is included, so m from 11 to 17 asks for 12 to 18 sparks.
    for (std::int64_t i = 0; i <= m; ++i) emit_spark(ctx);
    // Flash and fade last equally long for each bolt character and start together, so the last one
    // can report the end of the strike for all. This registration is added after the hide, glow
    // and return ones it already carries.
    if (Result<void> r =
            ctx.register_event(revealed_bolt_.back(), EventKind::SceneComplete,
                               EventTarget::scene(kFadeScene), EventAction::callback(kStrikeDone));
        !r)
        invariant_stop("strike-done registration failed: " + r.error());
    // Leaves the member empty for the next bolt while the loop below works on the old contents.
    const std::vector<CharId> shown = std::exchange(revealed_bolt_, {});
    for (const CharId id : shown) {
        ctx.activate_scene(*this, id, kFlashScene.view());
        ctx.active.insert(id);
    }
    start_text_scene(ctx, kFlashScene);
}

// Starts one scene on all text characters in the same tick. This is what allows a single
// character's completion event to stand for the whole text.
void Thunderstorm::start_text_scene(EngineCtx& ctx, const SharedId& scene) {
    // The scenes were made under the interned id, so the lookups find it by identity.
    const SharedId held = SharedId::interned(scene.view());
    // The highest id first, so the set's words are sized once, not regrown word by word.
    if (!text_ids_.empty()) ctx.active.insert(text_ids_.back());
    for_each_scene_start(ctx.terminal, text_ids_, held, [&](CharId id) {
        ctx.activate_scene(*this, id, held);
        ctx.active.insert(id);
    });
}

// Throws one spark from the foot of the bolt to the bottom row, 4 to 20 columns to either side,
// along a curve. The last character queued for a bolt lies in the bottom row, so that is where its
// sparks start.
void Thunderstorm::emit_spark(EngineCtx& ctx) {
    const Coord origin = ctx.terminal.character(revealed_bolt_.back()).motion.coord;
    const std::optional<CharId> taken =
        sparks_.acquire(ctx, SparkSpawner{spark_glow_colors_, config_.spark_glow_time});
    if (!taken) return;  // a full pool skips this spark
    const CharId id = *taken;
    ParticlePool::reset_particle(ctx, id, kParticleReset);
    Character& spark = ctx.terminal.character(id);
    spark.motion.coord = origin;
    const double speed = 0.1 + 0.15 * ctx.rng.random();
    Result<SharedId> path = spark.motion.new_path(speed, Easing(EasingKind::OutQuint), std::nullopt,
                                                  kSparkHold, false, "");
    if (!path) invariant_stop("spark new_path failed: " + path.error());
    const std::int64_t d = ctx.rng.randint(4, 20);
    const std::int64_t sign = ctx.rng.choice(std::array<std::int64_t, 2>{1, -1});
    const std::int64_t dx = d * sign;
    const std::int64_t control_row = ctx.rng.randint(1, ctx.terminal.canvas.top);
    // The control point sits half way along, and its random row decides how high the arc goes.
    // Negating before and after floor_div rounds the half up: dx = 5 gives +3 and dx = -5 gives
    // -2.
    const Coord control{origin.column - floor_div(-dx, 2), control_row};
    Result<WaypointKey> waypoint =
        path_of(ctx, id, path.value())
            .new_waypoint(Coord{origin.column + dx, ctx.terminal.canvas.bottom},
                          std::vector<Coord>{control}, "");
    if (!waypoint) invariant_stop("spark new_waypoint failed: " + waypoint.error());
    // The spark is handed back when its glow has cooled, whether or not its path has ended. The
    // registration has to follow reset_particle, which clears events.
    if (Result<void> r =
            ctx.register_event(id, EventKind::SceneComplete, EventTarget::scene(kGlowScene),
                               EventAction::callback(kSparkDone));
        !r)
        invariant_stop("spark reclaim registration failed: " + r.error());
    ctx.activate_scene(ignore_callback_, id, kGlowScene.view());
    ctx.activate_path(ignore_callback_, id, path.value().view());
    ctx.terminal.set_visible(id, true);
    ctx.active.insert(id);
}

// Walks down from the top row, or from the character a branch leaves, and queues one character per
// row. A branch is walked to the bottom by recursion before its parent goes on, so the queue, and
// with it the reveal, shows each branch in full first. The from argument is read only for a
// branch.
void Thunderstorm::strike_bolt(EngineCtx& ctx, bool branch, CharId from) {
    const Canvas& canvas = ctx.terminal.canvas;
    std::int64_t column = 0;
    std::int64_t row = 0;
    if (!branch) {
        column = ctx.rng.randint(1, canvas.right);
        row = canvas.top;
        bolt_size_ = std::max<std::int64_t>(row - canvas.bottom + 1, 0);
    } else {
        const Coord at = ctx.terminal.character(from).motion.coord;
        column = at.column;
        row = at.row;
    }
    // A branch begins in its parent's row, so its first character must be a slash and steps
    // sideways before it is placed; otherwise it would cover the parent. From column 40 a "/"
    // lands in column 39, and the next row continues in column 38.
    bool first = branch;
    while (row >= canvas.bottom) {
        if (bolt_pool_.empty())
            for (std::size_t i = 0; i < kBoltRefill; ++i)
                bolt_pool_.push_back(ctx.terminal.add_character("|", Coord{1, 1}));

        std::string_view symbol;
        if (first) {
            if (ctx.rng.randint(0, 1) == 0) {
                symbol = "/";
                --column;
            } else {
                symbol = "\\";
                ++column;
            }
        } else {
            symbol = ctx.rng.choice(std::array<std::string_view, 3>{"\\", "/", "|"});
        }

        const CharId id = bolt_pool_.back();
        bolt_pool_.pop_back();
        Character& ch = ctx.terminal.character(id);
        // The character may come from an earlier bolt. Its old scenes and registrations have to
        // go, because start_strike adds a full new set, and event_kind_mask is reset together with
        // the registrations.
        ch.animation.scenes.clear();
        ch.animation.active_scene.reset();
        ch.event_registrations.clear();
        ch.event_kind_mask = 0;
        ch.motion.coord = Coord{column, row};
        ch.animation.set_appearance(ch.symbol, ch.from_input, symbol,
                                    ColorPair{config_.lightning_color, std::nullopt});
        bolt_queue_.push_back(id);

        // Every walk runs one character per row down to the bottom, so a branch's size is known
        // before it starts.
        const std::int64_t branch_size = row - canvas.bottom + 1;
        const std::int64_t cap = kBoltCharactersPerRow * (canvas.top - canvas.bottom + 1);
        const double r = ctx.rng.random();
        // The first character of a branch cannot branch again, so a branch's own branches start at
        // least one row lower, which bounds the recursion by the height of the canvas. On 24 rows
        // the cap is 240: the trunk takes 24, and a branch leaving row 10 with the bottom at 1
        // adds 10.
        if (!first && branch_chance_ > r && bolt_size_ + branch_size <= cap) {
            branch_chance_ -= kBranchChanceDrop;
            bolt_size_ += branch_size;
            strike_bolt(ctx, true, id);
        }
        first = false;
        --row;
        // The next character continues the stroke: going down, a "/" leads to the left, a "\" to
        // the right, and a bar straight on.
        if (symbol == "/")
            --column;
        else if (symbol == "\\")
            ++column;
    }
    branch_chance_ = kBranchChance;
}

// Lights the text character in the cell the bolt character occupied. An empty cell or a hidden
// character is passed over.
void Thunderstorm::glow_under(EngineCtx& ctx, CharId bolt) {
    const std::optional<CharId> under =
        ctx.terminal.character_at(ctx.terminal.character(bolt).motion.coord);
    if (!under || !ctx.terminal.character(*under).visible) return;
    ctx.activate_scene(*this, *under, kGlowScene.view());
    pending_activations_.push_back(*under);
}

// Collects the completion events registered elsewhere; id is the character whose scene or path
// ended, which tells the pools what to take back.
void Thunderstorm::on_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) {
    switch (callback.id) {
        case kFadeDone:
            // The storm time starts to count here, with the text fully dimmed.
            phase_ = ThunderstormPhase::Storm;
            storm_start_ = ctx.clock.run_time();
            break;
        case kBoltHide:
            ctx.terminal.set_visible(id, false);
            break;
        case kBoltGlow:
            glow_under(ctx, id);
            break;
        case kBoltReturn:
            bolt_pool_.push_back(id);
            break;
        case kStrikeDone:
            // Allows the next strike or, once the storm time is over, the change to Unfading.
            striking_ = false;
            break;
        case kRaindropDone:
            raindrops_.release(ctx, id, true, true);
            break;
        case kSparkDone:
            sparks_.release(ctx, id, true, true);
            break;
        default:
            break;
    }
}

}  // namespace rilk
