/*
 * Pours the text in from one canvas edge, character by character, while each character fades from
 * a starting colour to its final one. PourConfig declares and reads the options. build must run
 * first: it hides the input characters, puts them on the entry edge, gives each a path home and a
 * colour scene, and queues them by row or column. next_frame then moves characters from that queue
 * into ctx.active in batches, with idle ticks between batches, until the queue is drained and
 * nothing is active.
 */
#include "effects/pour.hpp"

#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "engine/selection.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kPourSpeed{2};
constinit LazyDefault kGap{1};
constinit LazyDefault kFinalGradientFrames{6};

// Fades under dynamic handling run to the input colours in 10 steps.
constexpr std::int64_t kInputFadeSteps = 10;

// Orders the groups so that the one farthest from the entry edge is poured first. Down enters at
// the top, so the bottom row leads; Left enters at the right, so the leftmost column leads. This
// order has to agree with start_of, or the text would fill from the near side.
CharacterGroup grouping_of(PourDirection direction) {
    switch (direction) {
        case PourDirection::Up:
            return CharacterGroup::row_top_to_bottom;
        case PourDirection::Down:
            return CharacterGroup::row_bottom_to_top;
        case PourDirection::Left:
            return CharacterGroup::column_left_to_right;
        case PourDirection::Right:
            return CharacterGroup::column_right_to_left;
    }
    // Reached only by a value outside the four enumerators, since each case returns.
    invariant_stop("unknown pour direction");
}

// On the entry edge itself, in the character's own column or row.
Coord start_of(PourDirection direction, const Canvas& canvas, Coord home) {
    // The direction names the movement, so the start is the opposite edge: with canvas.top at 10,
    // a character whose home is column 5, row 3 starts at column 5, row 10 under Down.
    switch (direction) {
        case PourDirection::Up:
            return Coord{home.column, canvas.bottom};
        case PourDirection::Down:
            return Coord{home.column, canvas.top};
        case PourDirection::Left:
            return Coord{canvas.right, home.row};
        case PourDirection::Right:
            return Coord{canvas.left, home.row};
    }
    invariant_stop("unknown pour direction");
}

}  // namespace

// The match is exact and case-sensitive: "Down" or an empty text is refused with a message that
// quotes it.
Parsed<PourDirection> parse_pour_direction(std::string_view text) {
    if (text == "up") return Parsed<PourDirection>::ok(PourDirection::Up);
    if (text == "down") return Parsed<PourDirection>::ok(PourDirection::Down);
    if (text == "left") return Parsed<PourDirection>::ok(PourDirection::Left);
    if (text == "right") return Parsed<PourDirection>::ok(PourDirection::Right);
    return Parsed<PourDirection>::fail("invalid choice: '" + std::string(text) +
                                       "' (choose from 'up', 'down', 'left', 'right')");
}

// from_matches looks the options up by these same strings, so a rename has to be made in both
// places.
Command PourConfig::add_options(Command cmd) {
    cmd.group("PourConfig");
    cmd.arg(Arg::single("pour_direction", kind_of<parse_pour_direction>())
                .help("Direction the text will pour")
                .default_value("down"));
    cmd.arg(Arg::single("pour_speed", kinds::positive_int())
                .help("Number of characters poured in per tick. Increase to speed up the effect")
                .default_value(kPourSpeed.text()));
    cmd.arg(Arg::single("movement_speed_range", kinds::float_range())
                .help("Movement speed range of the characters")
                .default_value("0.4-0.6"));
    cmd.arg(Arg::single("gap", kinds::non_negative_int())
                .help("Number of frames to wait between each character in the pour effect")
                .default_value(kGap.text()));
    cmd.arg(Arg::single("starting_color", kinds::color())
                .help("Color of the characters before the gradient starts")
                .default_value("ffffff"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("vertical"));
    cmd.arg(Arg::single("movement_easing", kinds::easing())
                .help("Easing function to use for character movement")
                .default_value("in_quad"));
    return cmd;
}

ArgResult<PourConfig> PourConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    PourConfig config{
        .pour_direction = read.one<PourDirection>("pour_direction"),
        .pour_speed = read.one<std::int64_t>("pour_speed"),
        .movement_speed_range = read.one<FloatRange>("movement_speed_range"),
        .gap = read.one<std::int64_t>("gap"),
        .starting_color = read.one<Color>("starting_color"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
        .movement_easing = read.one<Easing>("movement_easing"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Pour::build(EngineCtx& ctx) {
    {
        // The map has to be filled before the loop below, which looks up each character's pair in
        // it. A failure here leaves build before any character is touched.
        InputResult<FinalColors> made = final_colors_of(ctx, config_);
        if (!made) return made.error();
        for (std::size_t i = 0; i < made.value().ids.size(); ++i)
            final_colors_.insert(made.value().ids[i], made.value().pairs[i]);
    }

    const std::vector<std::vector<CharId>> groups = ctx.terminal.characters_in_groups(
        CharacterSelection::input_only(), grouping_of(config_.pour_direction));
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    const double low = config_.movement_speed_range.low;
    const double high = config_.movement_speed_range.high;
    const Color& start_color = config_.starting_color;

    pending_groups_.clear();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        for (const CharId id : groups[i]) {
            ctx.terminal.set_visible(id, false);
            {
                Character& ch = ctx.terminal.character(id);
                ch.motion.coord =
                    start_of(config_.pour_direction, ctx.terminal.canvas, ch.input_coord);
            }
            // One draw per character, in grouped order: a seed repeats every speed.
            const double speed = low + ctx.rng.random() * (high - low);
            // The speed scales the draw into the range: with 0.4-0.6, a draw of 0.25 gives 0.4 +
            // 0.25 * 0.2 = 0.45.
            Result<SharedId> path = new_home_path(ctx, id, speed, config_.movement_easing);
            if (!path) return InputError::other(path.error());
            ctx.activate_path(*this, id, path.value().view());

            Character& ch = ctx.terminal.character(id);
            const std::string symbol = ch.symbol;
            const SharedId scene_id =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
            Scene& scene = scene_of(ctx, id, scene_id);
            const ColorPair& pair = final_colors_.at(id);
            Result<void> added;
            if (!dynamic) {
                // Outside dynamic handling a final foreground is a precondition, and a missing one
                // stops the program. The background is not passed on in this branch.
                if (!pair.fg) invariant_stop("gradient mapping fg");
                // The fade takes its steps from final_gradient_steps, so that option changes the
                // length of each character's fade as well as the final gradient.
                Result<Gradient> fade = Gradient::make({start_color, *pair.fg},
                                                       config_.final_gradient_steps, false, false);
                if (!fade) return InputError::other(fade.error());
                added = scene.add_gradient_frames({symbol}, config_.final_gradient_frames,
                                                  &fade.value(), nullptr);
            } else if (pair.fg || pair.bg) {
                // Either input colour may be absent, and a null pointer then stands for its
                // gradient. The optionals own the gradients, so they must outlive the call that
                // takes their addresses.
                std::optional<Gradient> fg, bg;
                if (pair.fg) fg = two_stop_gradient(start_color, *pair.fg, kInputFadeSteps);
                if (pair.bg) bg = two_stop_gradient(start_color, *pair.bg, kInputFadeSteps);
                added = scene.add_gradient_frames({symbol}, config_.final_gradient_frames,
                                                  fg ? &*fg : nullptr, bg ? &*bg : nullptr);
            } else {
                // With no input colour there is nothing to fade to: the character gets one frame
                // without colours, and the starting colour is not used.
                added = scene.add_frame(symbol, config_.final_gradient_frames, std::nullopt);
            }
            // One check serves all three branches above.
            if (!added) return InputError::other(added.error());
            ctx.activate_scene(*this, id, scene_id.view());
        }
        // Zig-zag: every second group pours from the other end.
        if (i % 2 == 0)
            pending_groups_.emplace_back(groups[i].begin(), groups[i].end());
        else
            pending_groups_.emplace_back(groups[i].rbegin(), groups[i].rend());
    }

    // Zero lets the first call of next_frame release a batch without waiting.
    gap_countdown_ = 0;
    current_group_.clear();
    // With no input characters both queues stay empty, and next_frame can end on its first call.
    if (!pending_groups_.empty()) {
        current_group_ = std::move(pending_groups_.front());
        pending_groups_.pop_front();
    }
    return std::nullopt;
}

// A batch leaves every gap + 1 ticks. With speed 2, gap 1 and a group of 5, ticks 1, 3 and 5
// release 2, 2 and 1 characters; tick 6 takes up the next group but still waits, and tick 7
// releases from it.
std::optional<std::string> Pour::next_frame(EngineCtx& ctx) {
    // All three conditions are needed: the queues run dry while the last characters are still
    // moving, and between batches nothing may be active although characters are still waiting.
    if (ctx.active.count == 0 && pending_groups_.empty() && current_group_.empty())
        return std::nullopt;

    // The countdown is not reset here, so the gap also holds between the last batch of one group
    // and the first of the next.
    if (current_group_.empty() && !pending_groups_.empty()) {
        current_group_ = std::move(pending_groups_.front());
        pending_groups_.pop_front();
    }
    if (!current_group_.empty()) {
        if (gap_countdown_ > 0) {
            --gap_countdown_;
        } else {
            // A batch never reaches into the next group; an unbounded speed stops here too.
            for (std::size_t n = bounded_repeats(config_.pour_speed, current_group_.size()); n > 0;
                 --n) {
                const CharId id = current_group_.front();
                current_group_.pop_front();
                // Until this point the character has stayed hidden on the entry edge; it is shown
                // and made active in the same tick.
                ctx.terminal.set_visible(id, true);
                ctx.active.insert(id);
            }
            gap_countdown_ = config_.gap;
        }
    }
    // Waiting ticks come through here too, so characters already released are not held up by the
    // gap.
    return finish_tick(ctx, *this);
}

}  // namespace rilk
