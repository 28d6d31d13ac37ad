/*
 * Turns the command line options into a config, prepares every character's fall and landing up
 * front, then lets the characters go over time. build gives each character a falling scene, a
 * landing scene and a path home, and links the end of the path to the landing scene through an
 * event, so next_frame never has to check who has landed. build must run first, because it fills
 * pending_ and row_groups_, from which next_frame feeds its releases. Once both are empty and no
 * character is active, the effect ends.
 */
#include "effects/bouncyballs.hpp"

#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "effects/rain.hpp"
#include "utils/invariant.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

// constinit makes these initialise at compile time, so they are ready whatever order other static
// objects are constructed in.
constinit LazyDefault kBallDelay{4};
constinit LazyDefault kMovementSpeed{0.45};

constexpr std::int64_t kFadeSteps = 10;
constexpr std::int64_t kLandingFrameTicks = 6;
constexpr std::int64_t kBurstMin = 2;
constexpr std::int64_t kBurstMax = 6;

}  // namespace

Command BouncyBallsConfig::add_options(Command cmd) {
    cmd.group("BouncyBallsConfig");
    cmd.arg(Arg::list("ball_colors", kinds::color())
                .help("Space separated list of colors from which ball colors will be randomly "
                      "selected")
                .default_values({"d1f4a5", "96e2a4", "5acda9"}));
    cmd.arg(Arg::list("ball_symbols", kinds::symbol())
                .help("Space separated list of symbols to use for the balls")
                .default_values({"*", "o", "O", "0", "."}));
    cmd.arg(Arg::single("ball_delay", kinds::non_negative_int())
                .help("Number of frames between ball drops, increase to reduce ball drop rate")
                .default_value(kBallDelay.text()));
    cmd.arg(Arg::single("movement_speed", kinds::positive_float())
                .help("Movement speed of the characters")
                .default_value(kMovementSpeed.text()));
    cmd.arg(Arg::single("movement_easing", kinds::easing())
                .help("Easing function to use for character movement")
                .default_value("out_bounce"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"f8ffae", "43c6ac"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("diagonal"));
    return cmd;
}

ArgResult<BouncyBallsConfig> BouncyBallsConfig::from_matches(ArgMatches& matches) {
    // The braced initialisers run from top to bottom, so the options are read in field order, and
    // finish is called only after the last read.
    OptionReader read(matches);
    BouncyBallsConfig config{
        .ball_colors = read.many<Color>("ball_colors"),
        .ball_symbols = read.many<std::string>("ball_symbols"),
        .ball_delay = read.one<std::int64_t>("ball_delay"),
        .movement_speed = read.one<double>("movement_speed"),
        .movement_easing = read.one<Easing>("movement_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Stops at the first error and undoes nothing: characters handled before it keep their new scenes,
// paths and start positions.
std::optional<InputError> BouncyBalls::build(EngineCtx& ctx) {
    // Every character draws from both lists; a record made in code may leave one empty.
    if (auto e = require_items(config_.ball_colors, "ball_colors", "colour")) return e;
    if (auto e = require_items(config_.ball_symbols, "ball_symbols", "symbol")) return e;
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors& final = made.value();

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const double top = static_cast<double>(ctx.terminal.canvas.top);

    for (std::size_t i = 0; i < final.ids.size(); ++i) {
        const CharId id = final.ids[i];
        // Under dynamic handling the map stays empty, so only the other branch below may look up
        // an id in it.
        if (!dynamic) final_colors_.insert(id, ColorPair{final.pairs[i].fg, std::nullopt});
        Character& ch = ctx.terminal.character(id);
        const std::vector<std::string> symbol{ch.symbol};
        // Each character draws its colour, then its symbol, then its lift from the same generator.
        // Reordering these draws, or adding one between them, changes the picture a given random
        // sequence produces.
        const Color ball_color = ctx.rng.choice(config_.ball_colors);
        const std::string& ball_symbol = ctx.rng.choice(config_.ball_symbols);

        const SharedId falling =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        Result<void> added =
            scene_of(ctx, id, falling).add_frame(ball_symbol, 1, ColorPair{ball_color, {}});
        if (!added) return InputError::other(added.error());

        const SharedId landing =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        Scene& landing_scene = scene_of(ctx, id, landing);
        // Dynamic handling fades towards the character's own input colours, foreground and
        // background separately, and either may be absent. With neither there is nothing to fade
        // to, so the landing is a single frame of the symbol without colours.
        if (dynamic) {
            std::optional<Gradient> fg, bg;
            if (ch.animation.input_fg)
                fg = two_stop_gradient(ball_color, *ch.animation.input_fg, kFadeSteps);
            if (ch.animation.input_bg)
                bg = two_stop_gradient(ball_color, *ch.animation.input_bg, kFadeSteps);
            if (!fg && !bg)
                added = landing_scene.add_frame(ch.symbol, kLandingFrameTicks, std::nullopt);
            else
                added = landing_scene.add_gradient_frames(symbol, kLandingFrameTicks,
                                                          fg ? &*fg : nullptr, bg ? &*bg : nullptr);
        } else {
            const ColorPair& pair = final_colors_.at(id);
            if (!pair.fg) invariant_stop("gradient mapping fg");
            const Gradient fg = two_stop_gradient(ball_color, *pair.fg, kFadeSteps);
            added = landing_scene.add_gradient_frames(symbol, kLandingFrameTicks, &fg, nullptr);
        }
        if (!added) return InputError::other(added.error());

        // On or above the top row, up to half the canvas height higher.
        const double lift = ctx.rng.random();
        // With top at 20, a lift of 0 gives row 20 and a lift of 0.5 gives 1.25 * 20 = 25;
        // fractions are cut off.
        const std::int64_t start_row = trunc_saturating((lift * 0.5 + 1.0) * top);
        // The column stays that of the input position, so the ball starts directly above its home.
        ch.motion.coord = Coord{ch.input_coord.column, start_row};
        Result<SharedId> path =
            new_home_path(ctx, id, config_.movement_speed, config_.movement_easing);
        if (!path) return InputError::other(path.error());
        ctx.activate_path(*this, id, path.value().view());
        ctx.activate_scene(*this, id, falling.view());
        // The landing scene starts only when this character's own path completes, so the ball
        // symbol stays up for the whole fall, whatever its length.
        if (Result<void> r =
                ctx.register_event(id, EventKind::PathComplete, EventTarget::path(path.value()),
                                   EventAction::activate_scene(landing));
            !r)
            return InputError::other(r.error());
        pending_.push_back(id);
    }
    group_rows(ctx, pending_, row_groups_);
    // Zero lets the first tick release a burst without waiting.
    delay_counter_ = 0;
    return std::nullopt;
}

std::optional<std::string> BouncyBalls::next_frame(EngineCtx& ctx) {
    // Characters still active keep the effect running after the last release, so the final balls
    // can finish.
    if (row_groups_.empty() && pending_.empty() && ctx.active.count == 0) return std::nullopt;
    load_lowest_row(pending_, row_groups_);
    if (!pending_.empty()) {
        // The tick that finds the counter at zero releases and rearms it. With ball_delay 4, a
        // release on tick 1 is followed by four counting ticks (4 to 0) and the next release on
        // tick 6; with 0, every tick releases while characters are pending.
        if (delay_counter_ > 0) {
            --delay_counter_;
        } else {
            release_random(ctx, pending_, ctx.rng.randint(kBurstMin, kBurstMax));
            delay_counter_ = config_.ball_delay;
        }
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
