/*
 * Gives each input character a flare scene up front, then plays those scenes group by group so
 * that a bright band crosses text already on screen. Options are declared and read back under the
 * same names, so add_options and from_matches have to change together. build must run before
 * next_frame, because it creates both the stepper over the direction groups and the scenes that
 * the stepper's groups set off. After that next_frame takes one step per call, puts the covered
 * characters into the active set and ends when the sweep and the last flares are over.
 */
#include "effects/highlight.hpp"

#include <string_view>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kBrightness{1.75};
constinit LazyDefault kWidth{8};

constexpr std::string_view kScene = "highlight";
// Ticks each colour of the flare is shown.
constexpr std::int64_t kFlareFrameTicks = 2;
// Steps from the base colour up to the bright one, and back down.
constexpr std::int64_t kRampSteps = 3;

}  // namespace

Command HighlightConfig::add_options(Command cmd) {
    cmd.group("HighlightConfig");
    cmd.arg(Arg::single("highlight_brightness", kinds::positive_float())
                .help("Brightness of the highlight color")
                .default_value(kBrightness.text()));
    cmd.arg(Arg::single("highlight_direction", kinds::character_group())
                .help("Direction the highlight will travel")
                .default_value("diagonal_bottom_left_to_top_right"));
    cmd.arg(Arg::single("highlight_width", kinds::positive_int())
                .help("Width of the highlight. n >= 1")
                .default_value(kWidth.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

ArgResult<HighlightConfig> HighlightConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    HighlightConfig config{
        .highlight_brightness = read.one<double>("highlight_brightness"),
        .highlight_direction = read.one<CharacterGroup>("highlight_direction"),
        .highlight_width = read.one<std::int64_t>("highlight_width"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    // No read is checked on its own. The outcome comes from finish, which must therefore follow
    // the last read.
    return read.finish(std::move(config));
}

std::optional<InputError> Highlight::build(EngineCtx& ctx) {
    stepper_.emplace(Easing(EasingKind::InOutCirc), kSweepSteps, true,
                     ctx.terminal.characters_in_groups(CharacterSelection::input_only(),
                                                       config_.highlight_direction));

    InputResult<FinalGradient> final =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!final) return final.error();

    for (const CharId id : ctx.terminal.select_characters(CharacterSelection::input_only())) {
        const ColorPair pair = final_color_pair(ctx, final.value(), id);
        std::optional<Gradient> flare;
        if (pair.fg) {
            const Color bright = scale_lightness(*pair.fg, config_.highlight_brightness);
            // The two middle stops are equal, so highlight_width stretches only the time at full
            // brightness while both ramps keep three steps. At the default width of 8 and 2 ticks
            // a frame, that plateau lasts about 16 ticks.
            Result<Gradient> made =
                Gradient::make({*pair.fg, bright, bright, *pair.fg},
                               {kRampSteps, config_.highlight_width, kRampSteps}, false, false);
            if (!made) return InputError::other(made.error());
            flare = std::move(made).value();
        }

        Character& ch = ctx.terminal.character(id);
        // This is the resting look, shown until the sweep reaches the character.
        ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt, pair);
        const SharedId scene_id =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, kScene, ch.from_input);
        Scene& scene = scene_of(ctx, id, scene_id);
        if (flare) {
            for (const Color& color : flare->spectrum) {
                Result<void> added =
                    scene.add_frame(ch.symbol, kFlareFrameTicks, ColorPair{color, pair.bg});
                if (!added) return InputError::other(added.error());
            }
        } else {
            // Without a foreground there is nothing to brighten. One frame is still added, so
            // next_frame can activate the same scene on every character.
            Result<void> added =
                scene.add_frame(ch.symbol, kFlareFrameTicks, ColorPair{std::nullopt, pair.bg});
            if (!added) return InputError::other(added.error());
        }
        ctx.terminal.set_visible(id, true);
    }
    return std::nullopt;
}

std::optional<std::string> Highlight::next_frame(EngineCtx& ctx) {
    if (!stepper_) invariant_stop("highlight: next_frame before build");
    // Both tests are needed: the step count alone would cut off the last flares, and the active
    // set alone is no sign of the end while groups are still waiting.
    if (stepper_->steps_taken >= stepper_->total && ctx.active.count == 0) return std::nullopt;
    // The sweep has a fixed number of steps whatever the number of groups, so the loop accepts a
    // step that covers none or several.
    for (const std::vector<CharId>& group : stepper_->step().covered) {
        for (const CharId id : group) {
            ctx.activate_scene(*this, id, kScene);
            ctx.active.insert(id);
        }
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
