/*
 * Gathers the input characters on the canvas centre, spreads them along a centre line and then
 * moves them home, with one active set driving both phases. build gives each character both paths
 * and a colour scene up front, but starts just the path to the line. While that phase runs,
 * next_frame also lays out a batch of later legs per tick. Once the set runs empty,
 * start_full_phase refills it and starts the second path and the scene together. build has to run
 * first, because an empty set is taken as the end of a phase.
 */
#include "effects/middleout.hpp"

#include <algorithm>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kCenterMovementSpeed{0.6};
constinit LazyDefault kFullMovementSpeed{0.6};

// One name serves both the path and the scene of a character. build registers them under it and
// the later lookups intern the same text, so the uses have to change together.
constexpr std::string_view kFull = "full";
// With 1000 characters the layout is spread over four ticks: three of 256 and one of 232.
constexpr std::size_t kFullPreparedPerTick = 256;
// The colour scene: 11 colours of 6 ticks each.
constexpr std::int64_t kColorSteps = 10;
constexpr std::int64_t kFrameTicks = 6;

}  // namespace

Parsed<ExpandDirection> parse_expand_direction(std::string_view text) {
    if (text == "vertical") return Parsed<ExpandDirection>::ok(ExpandDirection::Vertical);
    if (text == "horizontal") return Parsed<ExpandDirection>::ok(ExpandDirection::Horizontal);
    return Parsed<ExpandDirection>::fail("invalid choice: '" + std::string(text) +
                                         "' (choose from 'vertical', 'horizontal')");
}

Command MiddleoutConfig::add_options(Command cmd) {
    cmd.group("MiddleoutConfig");
    cmd.arg(Arg::single("starting_color", kinds::color())
                .help("Color for the initial text in the center of the canvas")
                .default_value("ffffff"));
    cmd.arg(Arg::single("expand_direction", kind_of<parse_expand_direction>())
                .help("Direction the text will expand")
                .default_value("vertical"));
    cmd.arg(Arg::single("center_movement_speed", kinds::positive_float())
                .help("Speed of the characters during the initial expansion of the center "
                      "vertical/horiztonal line")
                .default_value(kCenterMovementSpeed.text()));
    cmd.arg(Arg::single("full_movement_speed", kinds::positive_float())
                .help("Speed of the characters during the final full expansion")
                .default_value(kFullMovementSpeed.text()));
    cmd.arg(Arg::single("center_easing", kinds::easing())
                .help("Easing function to use for initial expansion")
                .default_value("in_out_sine"));
    cmd.arg(Arg::single("full_easing", kinds::easing())
                .help("Easing function to use for full expansion")
                .default_value("in_out_sine"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("vertical"));
    return cmd;
}

// Each name has to match one declared in add_options, and the type read has to fit that option's
// kind. The initialisers must follow the field order of the struct, as C++20 requires. The reads
// hand back plain values; finish turns the whole into a result.
ArgResult<MiddleoutConfig> MiddleoutConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    MiddleoutConfig config{
        .starting_color = read.one<Color>("starting_color"),
        .expand_direction = read.one<ExpandDirection>("expand_direction"),
        .center_movement_speed = read.one<double>("center_movement_speed"),
        .full_movement_speed = read.one<double>("full_movement_speed"),
        .center_easing = read.one<Easing>("center_easing"),
        .full_easing = read.one<Easing>("full_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Middleout::build(EngineCtx& ctx) {
    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const Canvas& canvas = ctx.terminal.canvas;
    const Coord centre = canvas.center;
    const std::vector<CharId> ids =
        ctx.terminal.characters_in_order(ctx.rng, Terminal::CharacterSelection::input_only(),
                                         Terminal::CharacterOrder::top_to_bottom_left_to_right);

    for (const CharId id : ids) {
        const ColorPair pair = final_color_pair(ctx, final, id);
        Character& ch = ctx.terminal.character(id);
        // This changes the moving position alone; input_coord keeps the home cell, which on_line
        // needs next.
        ch.motion.coord = centre;
        // With the centre at column 40, row 12, a character from column 5, row 3 goes to (5, 12)
        // when vertical and to (40, 3) when horizontal. One coordinate is then already final, so
        // the way home is a straight run along the other axis.
        const Coord on_line = config_.expand_direction == ExpandDirection::Vertical
                                  ? Coord{ch.input_coord.column, centre.row}
                                  : Coord{centre.column, ch.input_coord.row};

        Result<SharedId> first = ch.motion.new_path(
            config_.center_movement_speed, config_.center_easing, std::nullopt, 0, false, "");
        if (!first) return InputError::other(first.error());
        if (Result<WaypointKey> w =
                path_of(ctx, id, first.value()).new_waypoint(on_line, std::nullopt, "");
            !w)
            return InputError::other(w.error());
        Result<SharedId> full = new_home_path(ctx, id, config_.full_movement_speed,
                                              config_.full_easing, 0, kFull, kFull);
        if (!full) return InputError::other(full.error());

        const std::vector<std::string> symbol{ch.symbol};
        const SharedId scene_id =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, kFull, ch.from_input);
        Scene& scene = scene_of(ctx, id, scene_id);
        Result<void> added;
        // Without dynamic handling a foreground colour is a precondition, and a pair lacking one
        // counts as a broken invariant rather than an input error.
        if (!dynamic) {
            if (!pair.fg) invariant_stop("gradient mapping fg");
            const Gradient gradient =
                two_stop_gradient(config_.starting_color, *pair.fg, kColorSteps);
            added = scene.add_gradient_frames(symbol, kFrameTicks, &gradient, nullptr);
        } else if (pair.fg || pair.bg) {
            // Either colour may be absent here, and a null pointer stands for the missing one. The
            // optionals outlive the call, so the pointers into them hold throughout it.
            std::optional<Gradient> fg, bg;
            if (pair.fg) fg = two_stop_gradient(config_.starting_color, *pair.fg, kColorSteps);
            if (pair.bg) bg = two_stop_gradient(config_.starting_color, *pair.bg, kColorSteps);
            added = scene.add_gradient_frames(symbol, kFrameTicks, fg ? &*fg : nullptr,
                                              bg ? &*bg : nullptr);
        } else {
            // With no colour to run to, the scene still gets one uncoloured frame, so
            // start_full_phase can activate it like the others.
            added = scene.add_frame(symbol[0], kFrameTicks, std::nullopt);
        }
        if (!added) return InputError::other(added.error());

        // Saved now because the second path's first leg is laid out before the character has
        // arrived at this cell.
        full_starts_.push_back(FullStart{id, on_line});
        ctx.activate_path(*this, id, first.value().view());
        Character& moved = ctx.terminal.character(id);
        // The scene is not started here, so the character waits in the starting colour, which is
        // also where its gradients begin.
        moved.animation.set_appearance(moved.symbol, moved.from_input, std::nullopt,
                                       ColorPair{config_.starting_color, std::nullopt});
        ctx.terminal.set_visible(id, true);
        ctx.active.insert(id);
    }
    return std::nullopt;
}

// The full paths all start in one tick, each from where its character stopped on the line:
// their first legs are laid out a share per tick while the characters make their way there.
void Middleout::prepare_full_paths(EngineCtx& ctx, std::size_t count) {
    const SharedId full = SharedId::interned(kFull);  // found by identity
    // full_prepared_ keeps its place between ticks and min stops it at the end of the list, so
    // calls after the last share do nothing.
    const std::size_t end = std::min(full_starts_.size(), full_prepared_ + count);
    for (; full_prepared_ < end; ++full_prepared_) {
        const FullStart& start = full_starts_[full_prepared_];
        prepare_first_leg(path_of(ctx, start.id, full), start.from);
        // Left as the last hit for the full phase by a character that has stopped; one still
        // on its way gets back the hint its steps look up.
        Motion& motion = ctx.terminal.character(start.id).motion;
        if (motion.active_path) motion.paths.find_entry(*motion.active_path);
    }
}

// Runs at the end of the tick in which the last character arrived, or at the start of a call that
// finds the active set already empty. The flag keeps next_frame from starting the phase twice.
// Nothing here waits for prepare_full_paths to finish its list.
void Middleout::start_full_phase(EngineCtx& ctx) {
    full_paths_started_ = true;
    ctx.active.clear();
    for (const CharId id : ctx.terminal.input_ids) ctx.active.insert(id);
    const SharedId full = SharedId::interned(kFull);  // found by identity
    for_each_prefetched(ctx.terminal, ctx.active.to_vec(), [&](CharId id) {
        ctx.activate_path(*this, id, full);
        ctx.activate_scene(*this, id, full);
    });
}

std::optional<std::string> Middleout::next_frame(EngineCtx& ctx) {
    if (!full_paths_started_) {
        if (ctx.active.count != 0)
            prepare_full_paths(ctx, kFullPreparedPerTick);
        else
            start_full_phase(ctx);
    }
    full_phase_started_ = full_paths_started_;
    // The set is empty here once the second phase is over, or on the first call if there were no
    // input characters to refill it with.
    if (ctx.active.count == 0) return std::nullopt;
    ctx.update(*this);
    // In the second phase a set emptied by this update still gets its frame; the following call
    // then ends the effect.
    if (full_paths_started_ || ctx.active.count != 0) return end_tick(ctx);
    // The last character has reached the line: the next tick would start the full phase before
    // anything else.
    return end_tick_then(ctx, [&] { start_full_phase(ctx); });
}

}  // namespace rilk
