/*
 * Slides groups of characters in from beyond the canvas edges, one group after another. build
 * prepares everything in advance: a path for each character, its start cell, its colour scene and
 * the order in which its group lets characters go. next_frame then moves groups from
 * pending_groups_ to releasing_groups_ as gap_counter_ allows, and takes one character from each
 * releasing group per tick. A character is shown, set on its path and made active only at that
 * point. The effect ends when both queues and ctx.active are empty.
 */
#include "effects/slide.hpp"

#include <algorithm>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "engine/selection.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

constinit LazyDefault kMovementSpeed{0.8};
constinit LazyDefault kGap{2};
constinit LazyDefault kFinalGradientFrames{6};

// build creates each path under this id and next_frame activates it by the same id, so the two
// must agree.
constexpr std::string_view kInputPath = "input_path";
// Every fade runs from the first stop in 10 steps.
constexpr std::int64_t kFadeSteps = 10;

// Also fixes the order in which groups start: top row first, left column first, or top left
// diagonal first.
CharacterGroup grouping_of(SlideGrouping grouping) {
    switch (grouping) {
        case SlideGrouping::Row:
            return CharacterGroup::row_top_to_bottom;
        case SlideGrouping::Column:
            return CharacterGroup::column_left_to_right;
        case SlideGrouping::Diagonal:
            return CharacterGroup::diagonal_top_left_to_bottom_right;
    }
    // Reached only by a value outside the enum, since the three cases above all return.
    invariant_stop("unknown slide grouping");
}

}  // namespace

Parsed<SlideGrouping> parse_slide_grouping(std::string_view text) {
    if (text == "row") return Parsed<SlideGrouping>::ok(SlideGrouping::Row);
    if (text == "column") return Parsed<SlideGrouping>::ok(SlideGrouping::Column);
    if (text == "diagonal") return Parsed<SlideGrouping>::ok(SlideGrouping::Diagonal);
    return Parsed<SlideGrouping>::fail("invalid choice: '" + std::string(text) +
                                       "' (choose from 'row', 'column', 'diagonal')");
}

Command SlideConfig::add_options(Command cmd) {
    cmd.group("SlideConfig");
    cmd.arg(Arg::single("movement_speed", kinds::positive_float())
                .help("Speed of the characters")
                .default_value(kMovementSpeed.text()));
    cmd.arg(Arg::single("grouping", kind_of<parse_slide_grouping>())
                .help("Direction to group characters")
                .default_value("row"));
    // The gap must not be negative: next_frame waits until a counter that starts at 0 and counts
    // up equals it.
    cmd.arg(Arg::single("gap", kinds::non_negative_int())
                .help("Number of frames to wait before adding the next group of characters")
                .default_value(kGap.text()));
    // Has no effect together with merge, where build picks the side from the group's index
    // instead.
    cmd.arg(Arg::flag("reverse_direction").help("Reverse the direction of the characters"));
    cmd.arg(Arg::flag("merge").help(
        "Merge the character groups originating from either side of the terminal"));
    cmd.arg(Arg::single("movement_easing", kinds::easing())
                .help("Easing function to use for character movement")
                .default_value("in_out_quad"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the character gradient",
        {"833ab4", "fd1d1d", "fcb045"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_frames_arg(kFinalGradientFrames.text()));
    cmd.arg(final_gradient_direction_arg("vertical", "Direction of the gradient"));
    return cmd;
}

ArgResult<SlideConfig> SlideConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    SlideConfig config{
        .movement_speed = read.one<double>("movement_speed"),
        .grouping = read.one<SlideGrouping>("grouping"),
        .gap = read.one<std::int64_t>("gap"),
        .reverse_direction = read.flag("reverse_direction"),
        .merge = read.flag("merge"),
        .movement_easing = read.one<Easing>("movement_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_frames = read.one<std::int64_t>("final_gradient_frames"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

std::optional<InputError> Slide::build(EngineCtx& ctx) {
    {
        InputResult<FinalColors> made = final_colors_of(ctx, config_);
        if (!made) return made.error();
        // Kept by character id because the groups below visit characters in another order than
        // this list.
        for (std::size_t i = 0; i < made.value().ids.size(); ++i)
            final_colors_.insert(made.value().ids[i], made.value().pairs[i]);
    }

    std::vector<std::vector<CharId>> groups = ctx.terminal.characters_in_groups(
        CharacterSelection::input_only(), grouping_of(config_.grouping));

    // Paths are only created here; activating them waits until next_frame releases the character.
    for (const auto& group : groups)
        for (const CharId id : group) {
            Result<SharedId> path = new_home_path(ctx, id, config_.movement_speed,
                                                  config_.movement_easing, 0, kInputPath);
            if (!path) return InputError::other(path.error());
        }

    const Canvas& canvas = ctx.terminal.canvas;
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    pending_groups_.clear();
    for (std::size_t i = 0; i < groups.size(); ++i) {
        // A copy in the original order, used for making the scenes, while group itself may be
        // reversed below to become the release order.
        const std::vector<CharId> grouped = groups[i];
        std::vector<CharId>& group = groups[i];
        const bool even = i % 2 == 0;
        // Which side the group enters from; rows leave farthest first, columns and diagonals
        // nearest first.
        bool reversed = false;
        switch (config_.grouping) {
            case SlideGrouping::Row: {
                // With merge, groups 0, 2, 4 enter from the right and 1, 3, 5 from the left.
                // Without it every row uses the side set by reverse_direction, which is the left
                // when the flag is off.
                const bool from_right = config_.merge ? even : config_.reverse_direction;
                reversed = !from_right;
                const std::int64_t column = from_right ? canvas.right + 1 : canvas.left - 1;
                for (const CharId id : group) {
                    Character& ch = ctx.terminal.character(id);
                    ch.motion.coord = Coord{column, ch.input_coord.row};
                }
                break;
            }
            case SlideGrouping::Column: {
                // Off means from above here, so by default columns drop in from one row over the
                // canvas.
                const bool from_below = config_.merge ? even : config_.reverse_direction;
                reversed = !from_below;
                const std::int64_t row = from_below ? canvas.bottom - 1 : canvas.top + 1;
                for (const CharId id : group) {
                    Character& ch = ctx.terminal.character(id);
                    ch.motion.coord = Coord{ch.input_coord.column, row};
                }
                break;
            }
            case SlideGrouping::Diagonal: {
                const bool from_above = config_.merge ? even : config_.reverse_direction;
                reversed = from_above;
                const std::int64_t row = from_above ? canvas.top + 1 : canvas.bottom - 1;
                for (const CharId id : group) {
                    Character& ch = ctx.terminal.character(id);
                    // Column minus row is constant along a diagonal, so the start lies on the
                    // character's own line. For a home at column 5, row 3, k is 2; with
                    // canvas.bottom at 1 the start row is 0 and the start column 2.
                    const std::int64_t k = ch.input_coord.column - ch.input_coord.row;
                    ch.motion.coord = Coord{k + row, row};
                }
                break;
            }
        }
        if (reversed) std::reverse(group.begin(), group.end());

        for (const CharId id : grouped) {
            Character& ch = ctx.terminal.character(id);
            const std::string symbol = ch.symbol;
            const SharedId scene_id =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
            Scene& scene = scene_of(ctx, id, scene_id);
            const ColorPair& pair = final_colors_.at(id);
            Result<void> added;
            if (dynamic) {
                added = scene.add_frame(symbol, config_.final_gradient_frames, pair);
            } else {
                // Both checks guard the dereferences in the fade below. The dynamic branch needs
                // neither, as it passes the pair on unchanged, with or without a foreground.
                if (!pair.fg) invariant_stop("gradient mapping fg");
                if (config_.final_gradient_stops.empty()) invariant_stop("no gradient stops");
                const Gradient fade =
                    two_stop_gradient(config_.final_gradient_stops.front(), *pair.fg, kFadeSteps);
                added = scene.add_gradient_frames({symbol}, config_.final_gradient_frames, &fade,
                                                  nullptr);
            }
            if (!added) return InputError::other(added.error());
            // The scene is active from build on, but the character joins ctx.active only when it
            // is released.
            ctx.activate_scene(*this, id, scene_id.view());
        }
        // Copied into a deque after the reversal, because next_frame takes characters off the
        // front.
        pending_groups_.emplace_back(group.begin(), group.end());
    }
    releasing_groups_.clear();
    gap_counter_ = 0;
    return std::nullopt;
}

std::optional<std::string> Slide::next_frame(EngineCtx& ctx) {
    // An empty ctx.active alone does not end the effect: nothing is active during the first gap,
    // nor if all released characters arrive before the next group starts.
    if (pending_groups_.empty() && ctx.active.count == 0 && releasing_groups_.empty())
        return std::nullopt;

    // A group starts every gap + 1 ticks, the first one included. With a gap of 2 the counter goes
    // to 1, then 2, and the third tick releases a group and resets it, so groups start on ticks 3,
    // 6 and 9. With a gap of 0 one starts on every tick.
    if (gap_counter_ == config_.gap) {
        if (!pending_groups_.empty()) {
            releasing_groups_.push_back(std::move(pending_groups_.front()));
            pending_groups_.pop_front();
            gap_counter_ = 0;
        }
    } else if (!pending_groups_.empty()) {
        ++gap_counter_;
    }

    // Runs after the release step, so a new group sends its first character in the same tick it
    // starts.
    for (Group& group : releasing_groups_) {
        // Calling front() on an empty deque is undefined, so a group without characters is passed
        // over and removed below.
        if (group.empty()) continue;
        const CharId id = group.front();
        group.pop_front();
        ctx.terminal.set_visible(id, true);
        ctx.activate_path(*this, id, kInputPath);
        ctx.active.insert(id);
    }
    // Removal waits until the loop is done, since erasing inside it would invalidate its
    // iterators. Dropping drained groups also lets the end test above succeed.
    std::erase_if(releasing_groups_, [](const Group& g) { return g.empty(); });

    return finish_tick(ctx, *this);
}

}  // namespace rilk
