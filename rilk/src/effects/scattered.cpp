/*
 * Moves characters from random canvas cells to their home positions while their colour changes.
 * build places each character, gives it an active path and colour scene, shows it and adds it to
 * ctx.active, then sets the hold counter. next_frame spends that counter on ticks without
 * finish_tick, then hands over to it until ctx.active is empty. Options are registered and read
 * back by the same names, so add_options and from_matches must change together.
 */
#include "effects/scattered.hpp"

#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"

namespace rilk {
namespace {

constinit LazyDefault kMovementSpeed{0.5};
constinit LazyDefault kFinalGradientFrames{9};

constexpr std::int64_t kColorSteps = 10;

}  // namespace

Command ScatteredConfig::add_options(Command cmd) {
    cmd.group("ScatteredConfig");
    cmd.arg(Arg::single("movement_speed", kinds::positive_float())
                .help("Movement speed of the characters")
                .default_value(kMovementSpeed.text()));
    cmd.arg(Arg::single("movement_easing", kinds::easing())
                .help("Easing function to use for character movement")
                .default_value("in_out_back"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient",
        {"ff9048", "ab9dff", "bdffea"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

// The reads fill plain fields, so finish is where the config becomes a result that can carry an
// error.
ArgResult<ScatteredConfig> ScatteredConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    ScatteredConfig config{
        .movement_speed = read.one<double>("movement_speed"),
        .movement_easing = read.one<Easing>("movement_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Scattered::build(EngineCtx& ctx) {
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Canvas& canvas = ctx.terminal.canvas;
    // One column or one row leaves nothing to scatter over.
    const bool degenerate = canvas.right < 2 || canvas.top < 2;

    for (std::size_t i = 0; i < final.ids.size(); ++i) {
        const CharId id = final.ids[i];
        // A degenerate canvas keeps this fixed start for every character: with canvas.right at 1,
        // no random column or row is drawn.
        Coord start{1, 1};
        if (!degenerate) {
            start.column = canvas.random_column(ctx.rng, false);
            start.row = canvas.random_row(ctx.rng, false);
        }
        // The position is set before the path is activated, so the journey begins at the scattered
        // cell.
        ctx.terminal.character(id).motion.coord = start;
        Result<SharedId> path =
            new_home_path(ctx, id, config_.movement_speed, config_.movement_easing);
        if (!path) return InputError::other(path.error());
        if (Result<void> r = raise_while_moving(ctx, id, path.value()); !r)
            return InputError::other(r.error());
        ctx.activate_path(*this, id, path.value().view());
        ctx.terminal.set_visible(id, true);

        Character& ch = ctx.terminal.character(id);
        const std::vector<std::string> symbol{ch.symbol};
        const SharedId scene_id =
            ch.animation.new_scene(false, SyncMode::Distance, std::nullopt, "", ch.from_input);
        Scene& scene = scene_of(ctx, id, scene_id);
        Result<void> added;
        // Without dynamic colours the scene blends from the first gradient stop to the final
        // foreground, so pairs[i], which belongs to ids[i], must have one here. With them it gets
        // a single frame in that pair.
        if (!dynamic) {
            const Gradient gradient =
                two_stop_gradient(final.first_color(), *final.pairs[i].fg, kColorSteps);
            added = scene.add_gradient_frames(symbol, config_.final_gradient_frames, &gradient,
                                              nullptr);
        } else {
            added = scene.add_frame(symbol[0], config_.final_gradient_frames, final.pairs[i]);
        }
        if (!added) return InputError::other(added.error());
        ctx.activate_scene(*this, id, scene_id.view());
        ctx.active.insert(id);
    }
    hold_ticks_ = kHoldTicks;
    return std::nullopt;
}

std::optional<std::string> Scattered::next_frame(EngineCtx& ctx) {
    // Tested before the hold, so if build added no characters the effect ends at once instead of
    // holding for nothing.
    if (ctx.active.count == 0) return std::nullopt;
    // With kHoldTicks at 25, calls 1 to 25 take this branch and call 26 is the first to reach
    // finish_tick.
    if (hold_ticks_ > 0) {
        --hold_ticks_;
        return end_tick(ctx);
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
