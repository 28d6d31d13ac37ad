/*
 * Moves the whole text from the centre cell to its home positions at once, while the colours
 * change on the way. The build does nearly all the work: it records the final colours, then gives
 * each character a path home and one scene, and starts both. The ticks only step what is active,
 * so the run ends when the active set is empty. Any error while building is returned at once and
 * leaves the remaining characters without a path or scene.
 */
#include "effects/expand.hpp"

#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kMovementSpeed{0.35};

// The colour runs over 11 colours; the scene follows the path, so durations only fill the form.
constexpr std::int64_t kColorSteps = 10;
constexpr std::int64_t kFrameTicks = 5;
constexpr std::int64_t kDynamicFrameTicks = 1;

}  // namespace

Command ExpandConfig::add_options(Command cmd) {
    cmd.group("ExpandConfig");
    cmd.arg(Arg::single("expand_easing", kinds::easing())
                .help("Easing function to use for character movement")
                .default_value("in_out_quart"));
    cmd.arg(Arg::single("movement_speed", kinds::positive_float())
                .help("Movement speed of the characters")
                .default_value(kMovementSpeed.text()));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

// The names read here must match the ones registered in add_options, since the two are tied
// together only by these strings.
ArgResult<ExpandConfig> ExpandConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    ExpandConfig config{
        .expand_easing = read.one<Easing>("expand_easing"),
        .movement_speed = read.one<double>("movement_speed"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Expand::build(EngineCtx& ctx) {
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    const FinalColors final = std::move(made).value();
    for (std::size_t i = 0; i < final.ids.size(); ++i)
        final_colors_.insert(final.ids[i], final.pairs[i]);

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Coord centre = ctx.terminal.canvas.center;
    const Color& first = final.first_color();

    for (const CharId id : final.ids) {
        // The character is put on the centre before its path is made and activated, so that the
        // journey begins there.
        ctx.terminal.character(id).motion.coord = centre;
        Result<SharedId> path =
            new_home_path(ctx, id, config_.movement_speed, config_.expand_easing);
        if (!path) return InputError::other(path.error());
        ctx.terminal.set_visible(id, true);
        ctx.active.insert(id);
        if (Result<void> r = raise_while_moving(ctx, id, path.value()); !r)
            return InputError::other(r.error());
        ctx.activate_path(*this, id, path.value().view());

        Character& ch = ctx.terminal.character(id);
        const std::vector<std::string> symbol{ch.symbol};
        // Distance sync ties the scene to the progress along the path, which is why the path is
        // activated first and the scene last.
        const SharedId scene_id =
            ch.animation.new_scene(false, SyncMode::Distance, std::nullopt, "", ch.from_input);
        Scene& scene = scene_of(ctx, id, scene_id);
        Result<void> added;
        // Outside dynamic handling the gradient target is the recorded final foreground. The build
        // records one for each id, so a missing foreground is a broken invariant and not an input
        // error.
        if (!dynamic) {
            const ColorPair& pair = final_colors_.at(id);
            if (!pair.fg) invariant_stop("gradient mapping fg");
            const Gradient gradient = two_stop_gradient(first, *pair.fg, kColorSteps);
            added = scene.add_gradient_frames(symbol, kFrameTicks, &gradient, nullptr);
        } else if (ch.animation.input_fg || ch.animation.input_bg) {
            // Foreground and background are independent: a character with only an input background
            // gets a background gradient and a null foreground, and the reverse.
            std::optional<Gradient> fg, bg;
            if (ch.animation.input_fg)
                fg = two_stop_gradient(first, *ch.animation.input_fg, kColorSteps);
            if (ch.animation.input_bg)
                bg = two_stop_gradient(first, *ch.animation.input_bg, kColorSteps);
            added = scene.add_gradient_frames(symbol, kDynamicFrameTicks, fg ? &*fg : nullptr,
                                              bg ? &*bg : nullptr);
        } else {
            // Without input colours there is nothing to fade to, so one uncoloured frame is enough
            // to show the symbol.
            added = scene.add_frame(symbol[0], kDynamicFrameTicks, std::nullopt);
        }
        if (!added) return InputError::other(added.error());
        ctx.activate_scene(*this, id, scene_id.view());
    }
    return std::nullopt;
}

std::optional<std::string> Expand::next_frame(EngineCtx& ctx) {
    // An empty text has nothing active after the build and therefore ends on the first call,
    // without a frame.
    if (ctx.active.count == 0) return std::nullopt;
    return finish_tick(ctx, *this);
}

}  // namespace rilk
