/*
 * Reveals the characters in random order, a fixed number per tick, each fading in from the
 * terminal's background colour. build works out that number, hides every character, gives it a
 * fade scene and shuffles the ids. next_frame then takes ids off the end of the list, shows them
 * and makes them active, until the list is empty and the last fade is over. The order is settled
 * by the one shuffle, so next_frame itself draws no random numbers.
 */
#include "effects/random_sequence.hpp"

#include <algorithm>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "utils/numeric.hpp"

namespace rilk {
namespace {

constinit LazyDefault kSpeed{0.007};
constinit LazyDefault kFinalGradientFrames{8};

// Every fade runs from the background colour in 7 steps (8 colours).
constexpr std::int64_t kFadeSteps = 7;

}  // namespace

Command RandomSequenceConfig::add_options(Command cmd) {
    cmd.group("RandomSequenceConfig");
    cmd.arg(Arg::single("speed", kinds::positive_float())
                .help("Speed of the animation as a percentage of the total number of characters "
                      "to reveal in each tick")
                .default_value(kSpeed.text()));
    cmd.arg(
        final_gradient_stops_arg("Space separated, unquoted, list of colors for the final gradient",
                                 {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<RandomSequenceConfig> RandomSequenceConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    // The fields must stay in the order RandomSequenceConfig declares them, as designated
    // initialisers require.
    RandomSequenceConfig config{
        .speed = read.one<double>("speed"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> RandomSequence::build(EngineCtx& ctx) {
    const double share = static_cast<double>(ctx.terminal.input_ids.size()) * config_.speed;
    // The fraction is cut off, but at least one character is revealed per tick, or the effect
    // would never end. At speed 0.007, 500 input characters give 3.5 and so 3; 100 give 0.7, which
    // is raised to 1.
    reveal_per_tick_ = std::max<std::int64_t>(1, trunc_saturating(share));

    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();

    const Color& background = ctx.terminal.config.terminal_background_color;
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Color grey = Color::parse("808080").value();

    pending_ids_.reserve(final.ids.size());
    for (std::size_t i = 0; i < final.ids.size(); ++i) {
        const CharId id = final.ids[i];
        const ColorPair& pair = final.pairs[i];
        // Hidden until next_frame reveals it; otherwise the text would be on screen before its
        // turn.
        ctx.terminal.set_visible(id, false);
        Character& ch = ctx.terminal.character(id);
        const std::vector<std::string> symbol{ch.symbol};
        const SharedId scene_id =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        Scene& scene = scene_of(ctx, id, scene_id);

        Result<void> added;
        // This branch reads the foreground without a test, so it depends on final_colors_of
        // supplying one for every character outside dynamic handling.
        if (!dynamic) {
            const Gradient fade = two_stop_gradient(background, *pair.fg, kFadeSteps);
            added =
                scene.add_gradient_frames(symbol, config_.final_gradient_frames, &fade, nullptr);
        } else if (pair.fg || pair.bg) {
            std::optional<Gradient> fg, bg;
            if (pair.fg) fg = two_stop_gradient(background, *pair.fg, kFadeSteps);
            if (pair.bg) bg = two_stop_gradient(background, *pair.bg, kFadeSteps);
            added = scene.add_gradient_frames(symbol, config_.final_gradient_frames,
                                              fg ? &*fg : nullptr, bg ? &*bg : nullptr);
        } else {
            // Without input colours the fade heads for a neutral grey, and one last frame without
            // colours then leaves the character uncoloured.
            const Gradient fade = two_stop_gradient(background, grey, kFadeSteps);
            added =
                scene.add_gradient_frames(symbol, config_.final_gradient_frames, &fade, nullptr);
            // Runs only if the fade was added, so an earlier error is not overwritten.
            if (added)
                added = scene.add_frame(symbol[0], config_.final_gradient_frames, std::nullopt);
        }
        if (!added) return InputError::other(added.error());

        ctx.activate_scene(*this, id, scene_id.view());
        pending_ids_.push_back(id);
    }
    // Shuffled once all ids are in; taking them from the back later is then random and moves no
    // other element.
    ctx.rng.shuffle(pending_ids_);
    return std::nullopt;
}

std::optional<std::string> RandomSequence::next_frame(EngineCtx& ctx) {
    if (pending_ids_.empty() && ctx.active.count == 0) return std::nullopt;
    // The last tick may reveal fewer: with 7 per tick and 17 ids left the ticks show 7, 7 and 3.
    for (std::size_t n = bounded_repeats(reveal_per_tick_, pending_ids_.size()); n > 0; --n) {
        const CharId id = pending_ids_.back();
        pending_ids_.pop_back();
        ctx.terminal.set_visible(id, true);
        ctx.active.insert(id);
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
