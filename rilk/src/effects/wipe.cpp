/*
 * Uncovers the text group by group, following an eased progress that may also run backwards.
 * Wipe::build creates the stepper over the character groups and gives each character one scene
 * under a fixed name. Wipe::next_frame waits out the delay, takes a step and passes the groups it
 * reports to cover or uncover, which start that scene or take it back. build must come first, as
 * next_frame stops the program without a stepper.
 */
#include "effects/wipe.hpp"

#include <span>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

// With 0 the wipe takes a step on each call of next_frame.
constinit LazyDefault kWipeDelay{0};
constinit LazyDefault kFinalGradientFrames{3};

// build creates the scene under this name, and cover and uncover find it by the same name.
constexpr std::string_view kWipeScene = "wipe";

}  // namespace

Command WipeConfig::add_options(Command cmd) {
    cmd.group("WipeConfig");
    cmd.arg(Arg::single("wipe_direction", kinds::character_group())
                .help("Direction the text will wipe")
                .default_value("diagonal_top_left_to_bottom_right"));
    cmd.arg(Arg::single("wipe_delay", kinds::non_negative_int())
                .help("Number of frames to wait before adding the next character group")
                .default_value(kWipeDelay.text()));
    cmd.arg(Arg::single("wipe_ease", kinds::easing())
                .help("Easing function to use for the wipe effect")
                .default_value("in_out_circ"));
    cmd.arg(
        final_gradient_stops_arg("Space separated, unquoted, list of colors for the wipe gradient",
                                 {"833ab4", "fd1d1d", "fcb045"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<WipeConfig> WipeConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    WipeConfig config{
        .wipe_direction = read.one<CharacterGroup>("wipe_direction"),
        .wipe_delay = read.one<std::int64_t>("wipe_delay"),
        .wipe_ease = read.one<Easing>("wipe_ease"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Wipe::build(EngineCtx& ctx) {
    stepper_.emplace(config_.wipe_ease, kTotalSteps, true,
                     ctx.terminal.characters_in_groups(CharacterSelection::input_only(),
                                                       config_.wipe_direction));

    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;

    // One frame plus the sum of the steps: the default single step value of 12 gives 13 frames,
    // and at 3 ticks each the colours are held for 39 ticks.
    std::int64_t dynamic_frames = 1;
    if (dynamic)
        for (const std::int64_t steps : config_.final_gradient_steps) dynamic_frames += steps;

    // ids and pairs run in parallel, so index i names a character and its final colours.
    for (std::size_t i = 0; i < final.ids.size(); ++i) {
        const CharId id = final.ids[i];
        const ColorPair& pair = final.pairs[i];
        Character& ch = ctx.terminal.character(id);
        const std::string symbol = ch.symbol;
        const SharedId scene_id =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, kWipeScene, ch.from_input);
        Scene& scene = scene_of(ctx, id, scene_id);
        if (!dynamic) {
            // The gradient below dereferences the foreground, so a missing one stops the program
            // here.
            if (!pair.fg) invariant_stop("gradient mapping fg");
            Result<Gradient> fade = Gradient::make({final.first_color(), *pair.fg},
                                                   config_.final_gradient_steps, false, false);
            if (!fade) return InputError::other(fade.error());
            Result<void> added = scene.add_gradient_frames({symbol}, config_.final_gradient_frames,
                                                           &fade.value(), nullptr);
            if (!added) return InputError::other(added.error());
        } else {
            // The input colours held for as long as the gradient would have lasted.
            for (std::int64_t f = 0; f < dynamic_frames; ++f) {
                Result<void> added = scene.add_frame(symbol, config_.final_gradient_frames,
                                                     ColorPair{pair.fg, pair.bg});
                if (!added) return InputError::other(added.error());
            }
        }
    }
    return std::nullopt;
}

// Starts the fade and makes the characters visible and active. A group that was uncovered before
// plays its fade from the start again, because uncover has reset the scene.
void Wipe::cover(EngineCtx& ctx, std::span<const Group> groups) {
    for (const Group& group : groups)
        for (const CharId id : group) {
            ctx.activate_scene(*this, id, kWipeScene);
            ctx.terminal.set_visible(id, true);
            ctx.active.insert(id);
        }
}

// Takes groups back when the eased progress falls, as it does with easings that swing back.
// Resetting the active scene stops the fade, and resetting the scene itself rewinds it for a later
// cover.
void Wipe::uncover(EngineCtx& ctx, std::span<const Group> groups) {
    for (const Group& group : groups)
        for (const CharId id : group) {
            Character& ch = ctx.terminal.character(id);
            ch.animation.active_scene.reset();
            Scene* scene = ch.animation.scenes.get(kWipeScene);
            if (scene == nullptr) invariant_stop("wipe scene missing");
            scene->reset();
            // Still in the active set: the update drops it, having neither scene nor path.
            ctx.terminal.set_visible(id, false);
        }
}

std::optional<std::string> Wipe::next_frame(EngineCtx& ctx) {
    if (!stepper_) invariant_stop("wipe stepped before it was built");
    EasedStepper<Group>& stepper = *stepper_;
    // Having taken all steps is not enough: the characters covered last still need ticks to finish
    // their fades.
    if (stepper.steps_taken >= stepper.total && ctx.active.count == 0) return std::nullopt;

    // The countdown starts at wipe_delay, so a delay of 2 means calls 1 and 2 wait, call 3 steps,
    // calls 4 and 5 wait and call 6 steps.
    if (delay_countdown_ > 0) {
        --delay_countdown_;
    } else {
        // Must be read before step() moves the count on: with 100 steps it is true when 99 have
        // been taken.
        const bool last_step = stepper.steps_taken == stepper.total - 1;
        const StepViews<Group> step = stepper.step();
        cover(ctx, step.covered);
        uncover(ctx, step.uncovered);
        if (last_step) {
            // Easings whose value at the end stays just below 1 (in_sine, in_back) would leave
            // the last groups uncovered for good: the last step covers whatever is left.
            const auto n = static_cast<std::int64_t>(stepper.items.size());
            // With 20 groups and a final value of 0.97 this gives 19, so the group at index 19 is
            // covered now. A value of 1 gives 20, which equals n, and nothing is left to do.
            const std::int64_t reached = trunc_saturating(stepper.value * static_cast<double>(n));
            if (reached >= 0 && reached < n)
                cover(ctx, std::span<const Group>(stepper.items)
                               .subspan(static_cast<std::size_t>(reached)));
        }
        delay_countdown_ = config_.wipe_delay;
    }
    // Runs on waiting calls too, so fades already started keep moving during the delay.
    return finish_tick(ctx, *this);
}

}  // namespace rilk
