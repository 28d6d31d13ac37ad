/*
 * Types the canvas row by row on its bottom row and sends a block back along that row between one
 * row and the next. build has to run first: it gives the characters their typing scenes, cuts the
 * rows to what will be typed and queues them. After that next_frame types a few characters,
 * retires a finished row and starts the next, or merely ticks while the block is travelling. The
 * block's active path is what tells travelling from typing, and the hide callback takes the block
 * off the screen when that path completes.
 */
#include "effects/print_effect.hpp"

#include <algorithm>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "engine/motion.hpp"
#include "engine/selection.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

// constinit makes the compiler reject run-time initialisation, so both defaults are ready before
// any static object that is set up dynamically.
constinit LazyDefault kPrintHeadReturnSpeed{1.5};
constinit LazyDefault kPrintSpeed{2};

constexpr std::string_view kHeadSymbol = "█";
// build probes the speed under this id, and start_next_row both creates and activates the path by
// it, so the creation and the activation must keep using the same string.
constexpr std::string_view kCarriageReturnPath = "carriage_return_path";
constexpr std::int64_t kFrameTicks = 3;

Color white() {
    return Color::from_rgb(0xff, 0xff, 0xff);
}

// Looks at the symbol alone, so a space from the input counts just as a fill space does.
bool is_plain_space(const Character& ch) {
    return ch.symbol == " ";
}

// The largest (or smallest) input column among the row's non-fill characters.
std::optional<std::int64_t> non_fill_column(const Terminal& terminal,
                                            const std::vector<CharId>& ids, bool largest) {
    // Stays empty when the list is empty or holds nothing but fill; start_next_row uses that as
    // its test for a row without text. With non-fill characters in columns 3, 5 and 9 the answer
    // is 9 for the largest and 3 for the smallest.
    std::optional<std::int64_t> found;
    for (const CharId id : ids) {
        const Character& ch = terminal.character(id);
        if (ch.fill) continue;
        const std::int64_t column = ch.input_coord.column;
        if (!found || (largest ? column > *found : column < *found)) found = column;
    }
    return found;
}

// Blank rows type one character; a text row stops at its last non-fill character, so fill to
// the right of a shorter line is never typed while the input's own trailing spaces are.
std::vector<CharId> cut_row(const Terminal& terminal, const std::vector<CharId>& row) {
    // The row must hold at least one character: all_of is true for an empty row, and front would
    // then have nothing to return.
    const bool blank = std::all_of(
        row.begin(), row.end(), [&](CharId id) { return is_plain_space(terminal.character(id)); });
    // One character stands for the whole row, so a blank row 80 columns wide uses up one step of
    // the print speed and not 80.
    if (blank) return {row.front()};
    const std::optional<std::int64_t> right = non_fill_column(terminal, row, true);
    if (!right) invariant_stop("row has a non-fill character");
    // Only the right side is cut. If the non-fill characters span columns 4 to 7 of a row 10 wide,
    // columns 1 to 7 are kept, the left margin included, and 8 to 10 are dropped.
    std::vector<CharId> kept;
    for (const CharId id : row)
        if (terminal.character(id).input_coord.column <= *right) kept.push_back(id);
    return kept;
}

Result<Gradient> fade_from_white(const Color& to, std::int64_t steps) {
    return Gradient::make({white(), to}, {steps}, true, false);
}

// Four blocks and the character's own symbol, 3 ticks a frame, white fading to its colours.
Result<void> add_typing_frames(Scene& scene, const Character& ch, const ColorPair& pair,
                               bool dynamic) {
    std::vector<std::string> symbols{"█", "▓", "▒", "░"};
    // With no input colours there is nothing to fade to. The blocks run from white to white, and
    // the symbol gets a frame of its own without colours, so that it does not stay white at the
    // end.
    if (dynamic && !pair.fg && !pair.bg) {
        Result<Gradient> blank = fade_from_white(white(), 4);
        if (!blank) return make_error(blank.error());
        Result<void> added = scene.add_gradient_frames(symbols, kFrameTicks, &*blank, nullptr);
        if (!added) return added;
        return scene.add_frame(ch.symbol, kFrameTicks, std::nullopt);
    }
    // build stores a foreground for every character outside dynamic handling, white if the
    // gradient has none, so a missing one is a broken invariant and not bad input.
    if (!dynamic && !pair.fg) invariant_stop("final fg color present");
    // The symbol goes last so that the fade ends on the character itself and not on a block.
    symbols.push_back(ch.symbol);
    // The gradients live in these optionals until the call at the end has used them; a null
    // pointer there means that layer has no fade.
    std::optional<Gradient> fg, bg;
    if (pair.fg) {
        Result<Gradient> g = fade_from_white(*pair.fg, 5);
        if (!g) return make_error(g.error());
        fg = std::move(g).value();
    }
    if (pair.bg && dynamic) {
        Result<Gradient> g = fade_from_white(*pair.bg, 5);
        if (!g) return make_error(g.error());
        bg = std::move(g).value();
    }
    return scene.add_gradient_frames(symbols, kFrameTicks, fg ? &*fg : nullptr,
                                     bg ? &*bg : nullptr);
}

}  // namespace

// The option names here must match the strings that from_matches reads, since nothing but the
// spelling ties the two together.
Command PrintConfig::add_options(Command cmd) {
    cmd.group("PrintConfig");
    cmd.arg(Arg::single("print_head_return_speed", kinds::positive_float())
                .help("Speed of the print head when performing a carriage return")
                .default_value(kPrintHeadReturnSpeed.text()));
    cmd.arg(Arg::single("print_speed", kinds::positive_int())
                .help("Speed of the print head when printing characters")
                .default_value(kPrintSpeed.text()));
    cmd.arg(Arg::single("print_head_easing", kinds::easing())
                .help("Easing function to use for print head movement")
                .default_value("in_out_quad"));
    cmd.arg(final_gradient_stops_arg(
        "Space separated, unquoted, list of colors for the final color gradient",
        {"02b8bd", "c1f0e3", "00ffa0"}));
    cmd.arg(final_gradient_steps_arg({"12"}));
    cmd.arg(final_gradient_direction_arg("diagonal"));
    return cmd;
}

ArgResult<PrintConfig> PrintConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    // Designated initialisers have to follow the order of the fields in PrintConfig. No read is
    // checked on its own; the result, config or error, comes from finish, which therefore runs
    // last.
    PrintConfig config{
        .print_head_return_speed = read.one<double>("print_head_return_speed"),
        .print_speed = read.one<std::int64_t>("print_speed"),
        .print_head_easing = read.one<Easing>("print_head_easing"),
        .final_gradient_stops = read.many<Color>("final_gradient_stops"),
        .final_gradient_steps = read.many<std::int64_t>("final_gradient_steps"),
        .final_gradient_direction = read.one<GradientDirection>("final_gradient_direction"),
    };
    return read.finish(std::move(config));
}

void Print::handle_callback(EngineCtx& ctx, CharId id, const EffectCallback& callback) {
    if (callback.id == kHideCallback) ctx.terminal.set_visible(id, false);
}

// Meant to run once per object, because it adds to the row queue and the colour map without
// clearing them.
std::optional<InputError> Print::build(EngineCtx& ctx) {
    // The option parser takes any positive float, infinity too, but a path refuses a speed it
    // cannot step by: say so now rather than at the first carriage return.
    if (Result<Path> probe = Path::make(SharedId{kCarriageReturnPath}, config_.print_head_easing,
                                        std::nullopt, config_.print_head_return_speed, 0, false);
        !probe)
        return InputError::other(probe.error());
    print_head_ = ctx.terminal.add_character(kHeadSymbol, Coord{1, 1});

    InputResult<FinalGradient> made =
        make_final_gradient(ctx, config_.final_gradient_stops, config_.final_gradient_steps,
                            config_.final_gradient_direction);
    if (!made) return made.error();
    const FinalGradient final = std::move(made).value();
    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    // The whole canvas is covered, fill included, because the row loop below looks up a final
    // colour for every character it queues.
    for (const CharId id : ctx.terminal.select_characters(CharacterSelection::whole_canvas())) {
        const Character& ch = ctx.terminal.character(id);
        if (dynamic) {
            final_colors_.insert(id, ColorPair{ch.animation.input_fg, ch.animation.input_bg});
        } else {
            // Outer fill beyond the text bounds has no gradient colour.
            const Color* color = final.color_at(ch.input_coord);
            final_colors_.insert(id, ColorPair{color ? *color : white(), std::nullopt});
        }
    }

    const std::vector<std::vector<CharId>> rows = ctx.terminal.characters_in_groups(
        CharacterSelection::whole_canvas(), CharacterGroup::row_top_to_bottom);
    for (const std::vector<CharId>& row : rows) {
        PrintRow queued;
        for (const CharId id : cut_row(ctx.terminal, row)) {
            Character& ch = ctx.terminal.character(id);
            // All typing happens on row 1, so only the column is kept. input_coord is left alone,
            // and the later column tests go by it.
            ch.motion.coord = Coord{ch.input_coord.column, 1};
            const SharedId scene_id =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
            Result<void> added =
                add_typing_frames(scene_of(ctx, id, scene_id), ch, final_colors_.at(id), dynamic);
            if (!added) return InputError::other(added.error());
            // The scene is set here, but the id joins the active set only when next_frame types
            // the character.
            ctx.activate_scene(*this, id, scene_id.view());
            queued.pending.push_back(id);
        }
        pending_rows_.push_back(std::move(queued));
    }

    // Must come before front and pop_front, which are undefined on an empty queue.
    if (pending_rows_.empty()) invariant_stop("print: no row to type");
    current_row_ = std::move(pending_rows_.front());
    pending_rows_.pop_front();
    rows_remaining_ = true;
    last_printed_column_ = 0;
    return std::nullopt;
}

// Needs a queued row and the finished row at the back of printed_rows_. With three rows, the first
// is typed on row 1 and moves to 2, then to 3 when the second moves to 2; the third stays on row
// 1, since no line feed follows it.
void Print::start_next_row(EngineCtx& ctx) {
    // Line feed: every finished row, the one just finished included, moves up one row.
    for (const PrintRow& row : printed_rows_)
        for (const CharId id : row.printed) ctx.terminal.character(id).motion.coord.row += 1;

    current_row_ = std::move(pending_rows_.front());
    pending_rows_.pop_front();

    // After a row of text the next one starts at its own first non-fill character; after the
    // top row or a blank row it keeps the margin and starts at the canvas edge.
    const std::vector<CharId>& finished = printed_rows_.back().printed;
    const std::vector<CharId> next(current_row_.pending.begin(), current_row_.pending.end());
    const std::optional<std::int64_t> finished_has_text =
        non_fill_column(ctx.terminal, finished, true);
    const std::optional<std::int64_t> left = non_fill_column(ctx.terminal, next, false);
    // Text here means at least one non-fill character, even a space. If both rows have it and the
    // next one's non-fill characters start in column 5, the fill in columns 1 to 4 is dropped and
    // typing begins at 5.
    if (finished_has_text && left) {
        const std::int64_t right = ctx.terminal.canvas.text_right;
        std::deque<CharId> trimmed;
        for (const CharId id : next) {
            const std::int64_t column = ctx.terminal.character(id).input_coord.column;
            if (column >= *left && column <= right) trimmed.push_back(id);
        }
        current_row_.pending = std::move(trimmed);
    }

    Character& head = ctx.terminal.character(print_head_);
    head.motion.coord = Coord{last_printed_column_, 1};
    ctx.terminal.set_visible(print_head_, true);

    // Read after the trimming above, because the front of the queue, and so the place where the
    // head must stop, may have changed.
    const std::int64_t start_column =
        ctx.terminal.character(current_row_.pending.front()).input_coord.column;
    // Each return uses the same path id, so the previous path is removed before the new one is
    // made.
    head.motion.paths.clear();
    Result<SharedId> path =
        head.motion.new_path(config_.print_head_return_speed, config_.print_head_easing,
                             std::nullopt, 0, false, kCarriageReturnPath);
    if (!path) invariant_stop("fresh path table");
    if (!path_of(ctx, print_head_, path.value())
             .new_waypoint(Coord{start_column, 1}, std::nullopt, ""))
        invariant_stop("fresh waypoint");

    ctx.activate_path(*this, print_head_, kCarriageReturnPath);
    // From the second carriage return on this is a duplicate; the first registration names the
    // path by its id and stays in force, so the answer is deliberately not looked at.
    (void)ctx.register_event(print_head_, EventKind::PathComplete, EventTarget::path(path.value()),
                             EventAction::callback(kHideCallback));
    ctx.active.insert(print_head_);
}

std::optional<std::string> Print::next_frame(EngineCtx& ctx) {
    // Both tests are needed: the last fades may still run once the rows are used up, and between
    // rows there may be nothing active while rows still wait.
    if (ctx.active.count == 0 && !rows_remaining_) return std::nullopt;

    // While the head travels neither branch below runs, so the next row is not typed until the
    // return path has ended.
    const bool returning = ctx.terminal.character(print_head_).motion.active_path.has_value();
    if (!returning) {
        if (!current_row_.pending.empty()) {
            // The count is fixed before the first pop and limited by what is left. At speed 2 a
            // row of five takes ticks of 2, 2 and 1 characters, and a fourth tick retires it.
            for (std::size_t n = bounded_repeats(config_.print_speed, current_row_.pending.size());
                 n > 0; --n) {
                const CharId id = current_row_.pending.front();
                current_row_.pending.pop_front();
                current_row_.printed.push_back(id);
                ctx.terminal.set_visible(id, true);
                ctx.active.insert(id);
                // After the loop this is the column of the last character typed, where
                // start_next_row puts the head.
                last_printed_column_ = ctx.terminal.character(id).input_coord.column;
            }
        } else {
            // The row is stored before start_next_row runs, as that reads it from the back of
            // printed_rows_ and includes it in the line feed. The fresh PrintRow replaces the
            // moved-from one.
            printed_rows_.push_back(std::move(current_row_));
            current_row_ = PrintRow{};
            if (pending_rows_.empty())
                rows_remaining_ = false;
            else
                start_next_row(ctx);
        }
    }
    return finish_tick(ctx, *this);
}

}  // namespace rilk
