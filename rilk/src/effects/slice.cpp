/*
 * Brings two halves of a text together from opposite canvas edges. build gives characters their
 * final colours, then, depending on the direction, divides them into two parts and sends each part
 * home through send_home. Each part is added to ctx.active once its paths exist, and a last pass
 * makes the active characters visible. After that next_frame has no schedule of its own: it lets
 * finish_tick advance the characters until none is active.
 */
#include "effects/slice.hpp"

#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "effects/common.hpp"
#include "engine/selection.hpp"
#include "utils/pause_point.hpp"

namespace rilk {
namespace {

constinit LazyDefault kMovementSpeed{0.25};

}  // namespace

// The match is exact, so "Vertical" is refused. A new direction has to be added here, in the
// message, in possible_values and in the switch in build, which has no default case.
Parsed<SliceDirection> parse_slice_direction(std::string_view text) {
    if (text == "vertical") return Parsed<SliceDirection>::ok(SliceDirection::Vertical);
    if (text == "horizontal") return Parsed<SliceDirection>::ok(SliceDirection::Horizontal);
    if (text == "diagonal") return Parsed<SliceDirection>::ok(SliceDirection::Diagonal);
    return Parsed<SliceDirection>::fail("invalid choice: '" + std::string(text) +
                                        "' (choose from 'vertical', 'horizontal', 'diagonal')");
}

Command SliceConfig::add_options(Command cmd) {
    cmd.group("SliceConfig");
    cmd.arg(Arg::single("slice_direction", kind_of<parse_slice_direction>())
                .help("Direction of the slice")
                .possible_values({"vertical", "horizontal", "diagonal"})
                .default_value("vertical"));
    cmd.arg(Arg::single("movement_speed", kinds::positive_float())
                .help("Movement speed of the characters")
                .default_value(kMovementSpeed.text()));
    cmd.arg(Arg::single("movement_easing", kinds::easing())
                .help("Easing function to use for character movement")
                .default_value("in_out_expo"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("diagonal"));
    return cmd;
}

// Each name must match one registered in add_options. Errors are handed over by finish rather than
// checked after each read.
ArgResult<SliceConfig> SliceConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    SliceConfig config{
        .slice_direction = read.one<SliceDirection>("slice_direction"),
        .movement_speed = read.one<double>("movement_speed"),
        .movement_easing = read.one<Easing>("movement_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

// Sets the position first, so the path starts from there, and uses the speed and easing held in
// config_ at the time of the call. It neither shows the character nor adds it to ctx.active; build
// does both afterwards.
Result<void> Slice::send_home(EngineCtx& ctx, CharId id, Coord start) {
    ctx.terminal.character(id).motion.coord = start;
    Result<SharedId> path = new_home_path(ctx, id, config_.movement_speed, config_.movement_easing);
    if (!path) return make_error(path.error());
    ctx.activate_path(*this, id, path.value().view());
    return {};
}

std::optional<InputError> Slice::build(EngineCtx& ctx) {
    InputResult<FinalColors> made = final_colors_of(ctx, config_);
    if (!made) return made.error();
    for (std::size_t i = 0; i < made.value().ids.size(); ++i) {
        pause_point();
        Character& ch = ctx.terminal.character(made.value().ids[i]);
        // The final look is set directly and no scene is made, which is why this effect has no
        // option for gradient frames.
        ch.animation.set_appearance(ch.symbol, ch.from_input, std::nullopt, made.value().pairs[i]);
    }

    Terminal& terminal = ctx.terminal;
    const Canvas& canvas = terminal.canvas;
    // The division rounds down, so an odd height gives its extra row to the lower half. With text
    // rows 1 to 5 the middle is 1 + 4 / 2 = 3: rows 1 to 3 are lower, 4 and 5 upper. With rows 1
    // to 4 it is 2, an even split. Columns work the same way, with the extra one going left.
    const std::int64_t middle_row = canvas.text_bottom + (canvas.text_top - canvas.text_bottom) / 2;
    const std::int64_t middle_column =
        canvas.text_left + (canvas.text_right - canvas.text_left) / 2;

    // Sends a part home from its start and makes it active; stops at the first error.
    std::vector<CharId> part;
    // Reads part by reference, so part must be filled before each call. An error leaves the
    // characters already handled with their new position and path.
    auto send_part = [&](auto start_of) -> Result<void> {
        for (const CharId id : part)
            if (Result<void> sent = send_home(ctx, id, start_of(terminal.character(id))); !sent)
                return sent;
        return {};
    };

    switch (config_.slice_direction) {
        case SliceDirection::Horizontal: {
            // Must come before the first send_part, because send_home reads the speed from
            // config_. The default of 0.25 becomes 0.5 here.
            config_.movement_speed *= 2.0;
            std::vector<std::vector<CharId>> groups;
            for (auto& group : terminal.characters_in_groups(
                     CharacterSelection::whole_canvas(), CharacterGroup::column_right_to_left)) {
                // The selection covers the whole canvas, so cells outside the text box are removed
                // first. Columns left empty are dropped, so that n counts only text columns and
                // the mirrored index below pairs the right ones.
                std::erase_if(group, [&](CharId id) {
                    return !canvas.in_text_bounds(terminal.character(id).input_coord);
                });
                if (!group.empty()) groups.push_back(std::move(group));
            }
            const std::size_t n = groups.size();
            // The lower half is taken from the right column to the left and the upper half the
            // other way round. With n = 4, the first pass joins the lower cells of group 0, the
            // rightmost, with the upper cells of group 3, the leftmost.
            for (std::size_t i = 0; i < n; ++i) {
                std::vector<CharId> lower, upper;
                for (const CharId id : groups[i])
                    if (terminal.character(id).input_coord.row <= middle_row) lower.push_back(id);
                for (const CharId id : groups[n - 1 - i])
                    if (terminal.character(id).input_coord.row > middle_row) upper.push_back(id);
                part = lower;
                // Keeping the home row makes the move purely horizontal; the lower half starts one
                // cell beyond the left edge, the upper half one beyond the right.
                if (Result<void> r = send_part([&](const Character& ch) {
                        return Coord{canvas.left - 1, ch.input_coord.row};
                    });
                    !r)
                    return InputError::other(r.error());
                part = upper;
                if (Result<void> r = send_part([&](const Character& ch) {
                        return Coord{canvas.right + 1, ch.input_coord.row};
                    });
                    !r)
                    return InputError::other(r.error());
                for (const CharId id : lower) ctx.active.insert(id);
                for (const CharId id : upper) ctx.active.insert(id);
            }
            break;
        }
        case SliceDirection::Vertical: {
            const auto groups = terminal.characters_in_groups(CharacterSelection::input_only(),
                                                              CharacterGroup::row_bottom_to_top);
            const std::size_t n = groups.size();
            // Same mirrored pairing, now over rows: left halves go bottom to top while right
            // halves go top to bottom. With n = 3 the left parts come from groups 0, 1, 2 and the
            // right parts from 2, 1, 0.
            for (std::size_t i = 0; i < n; ++i) {
                std::vector<CharId> left, right;
                for (const CharId id : groups[i])
                    if (terminal.character(id).input_coord.column <= middle_column)
                        left.push_back(id);
                for (const CharId id : groups[n - 1 - i])
                    if (terminal.character(id).input_coord.column > middle_column)
                        right.push_back(id);
                part = left;
                // The left half starts above the canvas and the right half below it, each
                // character in its home column.
                if (Result<void> r = send_part([&](const Character& ch) {
                        return Coord{ch.input_coord.column, canvas.top + 1};
                    });
                    !r)
                    return InputError::other(r.error());
                part = right;
                if (Result<void> r = send_part([&](const Character& ch) {
                        return Coord{ch.input_coord.column, canvas.bottom - 1};
                    });
                    !r)
                    return InputError::other(r.error());
                for (const CharId id : left) ctx.active.insert(id);
                for (const CharId id : right) ctx.active.insert(id);
            }
            break;
        }
        case SliceDirection::Diagonal: {
            const auto groups =
                terminal.characters_in_groups(CharacterSelection::input_only(),
                                              CharacterGroup::diagonal_bottom_left_to_top_right);
            const std::size_t n = groups.size();
            const std::size_t half = n / 2;
            // First half rises from below, second half falls from above, taken in turns.
            for (std::size_t k = 0; k < n - half; ++k) {
                if (k < half) {
                    const std::vector<CharId>& group = groups[k];
                    // The whole group shares one start cell, in the column of its first character,
                    // and spreads out on the way home. front() needs the group to hold at least
                    // one character.
                    const Coord start{terminal.character(group.front()).input_coord.column,
                                      canvas.bottom - 1};
                    part = group;
                    if (Result<void> r = send_part([&](const Character&) { return start; }); !r)
                        return InputError::other(r.error());
                    for (const CharId id : group) ctx.active.insert(id);
                }
                const std::vector<CharId>& group = groups[half + k];
                // Here the shared column comes from the last character instead, and the start lies
                // above the canvas.
                const Coord start{terminal.character(group.back()).input_coord.column,
                                  canvas.top + 1};
                part = group;
                if (Result<void> r = send_part([&](const Character&) { return start; }); !r)
                    return InputError::other(r.error());
                for (const CharId id : group) ctx.active.insert(id);
            }
            break;
        }
    }

    // Done once after the switch, so every direction gets it and nothing is shown before its start
    // position is set.
    for (const CharId id : ctx.active.to_vec()) terminal.set_visible(id, true);
    return std::nullopt;
}

std::optional<std::string> Slice::next_frame(EngineCtx& ctx) {
    if (ctx.active.count == 0) return std::nullopt;
    return finish_tick(ctx, *this);
}

}  // namespace rilk
