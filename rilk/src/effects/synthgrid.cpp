/*
 * Draws a grid of line characters, releases the text between the lines block by block, then takes
 * the grid away. build makes the lines, gathers the characters between them into shuffled blocks
 * and gives each of those characters a scene of random symbols that ends in its own. next_frame
 * then steps phase_ from 0 to 3. block_active_ ties the parts together: next_frame counts a
 * block's characters up on release, on_callback counts them down as their scenes complete, and a
 * recount after each update limits how many blocks run at once.
 */
#include "effects/synthgrid.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "cli/lazy_default.hpp"
#include "cli/reading.hpp"
#include "cli/value_kinds.hpp"
#include "utils/invariant.hpp"

namespace rilk {
namespace {

// constinit forces static initialisation, so the object is ready before any dynamic initialiser
// runs, yet unlike constexpr it stays modifiable.
constinit LazyDefault kMaxActiveBlocks{0.1};

// Characters a line gains or loses per tick. A row of 80 cells takes 27 ticks at 3 a tick, while a
// column of 23 cells takes 23.
constexpr std::size_t kRowLineStep = 3;
constexpr std::size_t kColumnLineStep = 1;
constexpr std::int64_t kLineLayer = 2;
constexpr std::uint32_t kSettledCallback = 0;

const char* const kStepsHelp =
    "Space separated, unquoted, list of the number of gradient steps to use. More steps will "
    "create a smoother and longer gradient animation";

std::size_t line_step(const GridLine& line) {
    return line.is_column ? kColumnLineStep : kRowLineStep;
}

}  // namespace

// Tries each k from n - 2 down to 5 that leaves a remainder of 0 or 1, and keeps the one nearest
// to a fifth of n - 2. For n = 80 the span is 78 and the target 15; 26, 13 and 11 all qualify and
// 13 wins at a distance of 2. A span of 1 to 4 gives 4, and n of 2 or less gives 0, which a caller
// stepping by the result must allow for.
std::int64_t grid_spacing(std::int64_t n) {
    const std::int64_t a = n - 2;
    if (a <= 0) return 0;
    if (a < 5) return 4;
    const std::int64_t target = a / 5;
    std::optional<std::int64_t> best;
    for (std::int64_t k = a; k >= 5; --k) {
        const std::int64_t rest = a % k;
        if (rest != 0 && rest != 1) continue;
        // The strict comparison keeps the first of two equally near sizes, which is the larger one
        // because k counts down.
        if (!best || std::abs(k - target) < std::abs(*best - target)) best = k;
    }
    return best.value_or(4);
}

// Each name given here is looked up again as a string in from_matches, so an option has to be
// renamed in both places.
Command SynthGridConfig::add_options(Command cmd) {
    cmd.group("SynthGridConfig");
    cmd.arg(Arg::list("grid_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the grid gradient")
                .default_values({"CC00CC", "ffffff"}));
    cmd.arg(Arg::list("grid_gradient_steps", kinds::gradient_steps())
                .help(kStepsHelp)
                .default_values({"12"}));
    cmd.arg(Arg::single("grid_gradient_direction", kinds::gradient_direction())
                .help("Direction of the gradient for the grid color")
                .default_value("diagonal"));
    cmd.arg(Arg::list("text_gradient_stops", kinds::color())
                .help("Space separated, unquoted, list of colors for the text gradient")
                .default_values({"8A008A", "00D1FF", "FFFFFF"}));
    cmd.arg(Arg::list("text_gradient_steps", kinds::gradient_steps())
                .help(kStepsHelp)
                .default_values({"12"}));
    cmd.arg(Arg::single("text_gradient_direction", kinds::gradient_direction())
                .help("Direction of the gradient for the text color")
                .default_value("vertical"));
    cmd.arg(Arg::single("grid_row_symbol", kinds::symbol())
                .help("Symbol to use for grid row lines")
                .default_value("─"));
    cmd.arg(Arg::single("grid_column_symbol", kinds::symbol())
                .help("Symbol to use for grid column lines")
                .default_value("│"));
    cmd.arg(Arg::list("text_generation_symbols", kinds::symbol())
                .help("Space separated, unquoted, list of characters for the text generation "
                      "animation")
                .default_values({"░", "▒", "▓"}));
    cmd.arg(Arg::single("max_active_blocks", kinds::ratio())
                .help("Maximum percentage of blocks to have active at any given time. For "
                      "example, if set to 0.1, 10 percent of the blocks will be active at any "
                      "given time")
                .default_value(kMaxActiveBlocks.text()));
    return cmd;
}

ArgResult<SynthGridConfig> SynthGridConfig::from_matches(ArgMatches& matches) {
    OptionReader read(matches);
    // Designated initialisers have to follow the field order of SynthGridConfig, and the options
    // are read in that order.
    SynthGridConfig config{
        .grid_gradient_stops = read.many<Color>("grid_gradient_stops"),
        .grid_gradient_steps = read.many<std::int64_t>("grid_gradient_steps"),
        .grid_gradient_direction = read.one<GradientDirection>("grid_gradient_direction"),
        .text_gradient_stops = read.many<Color>("text_gradient_stops"),
        .text_gradient_steps = read.many<std::int64_t>("text_gradient_steps"),
        .text_gradient_direction = read.one<GradientDirection>("text_gradient_direction"),
        .grid_row_symbol = read.one<std::string>("grid_row_symbol"),
        .grid_column_symbol = read.one<std::string>("grid_column_symbol"),
        .text_generation_symbols = read.many<std::string>("text_generation_symbols"),
        .max_active_blocks = read.one<double>("max_active_blocks"),
    };
    return read.finish(std::move(config));
}

// Makes the characters of one line and queues them in pending in drawing order, bottom to top for
// a column and left to right for a row; showing them is left to next_frame. A row ignores the
// column argument and a column ignores the row. A refused frame ends the call with an error, but
// characters added before it stay in the terminal.
Result<GridLine> SynthGrid::make_grid_line(EngineCtx& ctx, std::int64_t column, std::int64_t row,
                                           bool is_column, const CoordinateColorMap& grid_map) {
    const std::string& symbol = is_column ? config_.grid_column_symbol : config_.grid_row_symbol;
    const Canvas& canvas = ctx.terminal.canvas;
    std::vector<Coord> coords;
    if (is_column) {
        // Stops one short of the top, where the top border row has its own character.
        for (std::int64_t r = canvas.bottom; r < canvas.top; ++r)
            coords.push_back(Coord{column, r});
    } else {
        for (std::int64_t c = canvas.left; c <= canvas.right; ++c) coords.push_back(Coord{c, row});
    }
    GridLine line;
    line.is_column = is_column;
    for (const Coord coord : coords) {
        const CharId id = ctx.terminal.add_character(symbol, Coord{0, 0});
        Character& ch = ctx.terminal.character(id);
        ch.layer = kLineLayer;
        ch.motion.coord = coord;
        const Color* color = grid_map.get(coord);
        // The map is built for rows 1 to canvas.top and columns 1 to canvas.right, so a miss means
        // that a line was placed off the canvas.
        if (color == nullptr) invariant_stop("synthgrid: grid line outside the grid colour map");
        const SharedId scene_id =
            ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
        Result<void> added =
            scene_of(ctx, id, scene_id).add_frame(symbol, 1, ColorPair{*color, std::nullopt});
        if (!added) return make_error(added.error());
        ctx.activate_scene(*this, id, scene_id.view());
        line.pending.push_back(id);
    }
    return line;
}

// The order of the steps matters: text_colors_ is filled before the scenes read it, the inner
// lines yield the bounds that cut the blocks, and the blocks get their indices before they are
// shuffled.
std::optional<InputError> SynthGrid::build(EngineCtx& ctx) {
    const Canvas canvas = ctx.terminal.canvas;

    Result<Gradient> grid_gradient =
        Gradient::make(config_.grid_gradient_stops, config_.grid_gradient_steps, false, false);
    if (!grid_gradient) return InputError::other(grid_gradient.error());
    Result<CoordinateColorMap> grid_map = grid_gradient->coordinate_color_map(
        1, canvas.top, 1, canvas.right, config_.grid_gradient_direction);
    if (!grid_map) return InputError::other(grid_map.error());

    Result<Gradient> text_gradient =
        Gradient::make(config_.text_gradient_stops, config_.text_gradient_steps, false, false);
    if (!text_gradient) return InputError::other(text_gradient.error());
    Result<CoordinateColorMap> text_map =
        text_gradient->coordinate_color_map(canvas.text_bottom, canvas.text_top, canvas.text_left,
                                            canvas.text_right, config_.text_gradient_direction);
    if (!text_map) return InputError::other(text_map.error());

    const bool dynamic =
        ctx.terminal.config.existing_color_handling == ExistingColorHandling::Dynamic;
    std::vector<CharId> inputs =
        ctx.terminal.select_characters(Terminal::CharacterSelection::input_only());
    std::sort(inputs.begin(), inputs.end());
    for (const CharId id : inputs) {
        const Character& ch = ctx.terminal.character(id);
        // Dynamic handling keeps the input's own colours. Otherwise a space gets an empty pair
        // without a map lookup, and other characters take the gradient colour at their input
        // position.
        if (dynamic) {
            text_colors_.insert(id, ColorPair{ch.animation.input_fg, ch.animation.input_bg});
        } else if (ch.symbol == " ") {
            text_colors_.insert(id, ColorPair{});
        } else {
            const Color* color = text_map->get(ch.input_coord);
            if (color == nullptr)
                invariant_stop("synthgrid: character outside the text colour map");
            text_colors_.insert(id, ColorPair{*color, std::nullopt});
        }
    }

    const std::int64_t width = canvas.right;
    const std::int64_t height = canvas.top;
    auto add_line = [&](std::int64_t column, std::int64_t row, bool is_column) -> Result<void> {
        Result<GridLine> line = make_grid_line(ctx, column, row, is_column, *grid_map);
        if (!line) return make_error(line.error());
        grid_lines_.push_back(std::move(line).value());
        return {};
    };
    // The braced list runs its calls from left to right and builds all four border lines before
    // the first result is checked.
    for (Result<void> r : {add_line(0, canvas.bottom, false), add_line(0, canvas.top, false),
                           add_line(canvas.left, 0, true), add_line(canvas.right, 0, true)})
        if (!r) return InputError::other(r.error());

    std::int64_t row_step = 0;
    std::int64_t column_step = 0;
    // The width sets the spacing unless the canvas is more than twice as tall as it is wide, and
    // columns lie about twice as far apart as rows. A canvas 80 wide and 24 high gives g = 13, so
    // a column every 14 cells and a row every 7.
    if (height > 2 * width) {
        const std::int64_t g = grid_spacing(height);
        row_step = g + 1;
        column_step = 2 * g + 2;
    } else {
        const std::int64_t g = grid_spacing(width);
        column_step = g + 1;
        row_step = (g + 1) / 2;
    }

    std::vector<std::int64_t> row_bounds;
    // row_step is 0 when the width is 2 or less, because (0 + 1) / 2 rounds down. Holding the
    // increment at 1 or more keeps the loop moving.
    for (std::int64_t r = canvas.bottom + row_step; r < height;
         r += std::max<std::int64_t>(1, row_step)) {
        // Leaves out a line that would lie right beside the top border. With height 24, bottom 1
        // and a step of 7, the lines fall on rows 8, 15 and 22.
        if (height - r < 2) continue;
        row_bounds.push_back(r);
        if (Result<void> added = add_line(0, r, false); !added)
            return InputError::other(added.error());
    }
    std::vector<std::int64_t> column_bounds;
    for (std::int64_t c = canvas.left + column_step; c < width;
         c += std::max<std::int64_t>(1, column_step)) {
        if (width - c < 2) continue;
        column_bounds.push_back(c);
        if (Result<void> added = add_line(c, 0, true); !added)
            return InputError::other(added.error());
    }
    // Closing bounds one past the edge, because the ranges below leave out their upper bound; this
    // brings the top row and the last column into a block.
    row_bounds.push_back(height + 1);
    column_bounds.push_back(width + 1);

    // A block runs from the low edge up to but not including the bound, so the cells under a line
    // belong to the block after it. Column bounds 15 and 29 give blocks over columns 1 to 14 and
    // 15 to 28.
    std::int64_t low_row = 1;
    for (const std::int64_t row_bound : row_bounds) {
        std::int64_t low_column = 1;
        for (const std::int64_t column_bound : column_bounds) {
            // The index is the block's place in blocks_ at this moment. A block without characters
            // is dropped and uses up no index, so the indices have no gaps and fit block_active_.
            GridBlock block{blocks_.size(), {}};
            for (std::int64_t r = low_row; r < row_bound; ++r)
                for (std::int64_t c = low_column; c < column_bound; ++c)
                    if (const auto id = ctx.terminal.character_at(Coord{c, r}))
                        block.ids.push_back(*id);
            if (!block.ids.empty()) blocks_.push_back(std::move(block));
            low_column = column_bound;
        }
        low_row = row_bound;
    }
    block_active_.assign(blocks_.size(), 0);

    const std::vector<std::string>& symbols = config_.text_generation_symbols;
    const std::vector<Color>& colors = text_gradient->spectrum;
    // Every generation frame is one of a few symbols in one of the gradient's colours: each
    // such look is made once, however many characters show it.
    FrameLooks looks;
    for (const GridBlock& block : blocks_) {
        for (const CharId id : block.ids) {
            Character& ch = ctx.terminal.character(id);
            const std::string own = ch.symbol;
            const SharedId scene_id =
                ch.animation.new_scene(false, std::nullopt, std::nullopt, "", ch.from_input);
            Scene& scene = scene_of(ctx, id, scene_id);
            // The random length lets the characters of one block settle at different times.
            const std::int64_t n = ctx.rng.randint(15, 30);
            scene.reserve_frames(static_cast<std::size_t>(n) + 1);  // and the character's own
            Result<void> added;
            for (std::int64_t i = 0; added && i < n; ++i) {
                const auto s = static_cast<std::size_t>(
                    ctx.rng.randint(0, static_cast<std::int64_t>(symbols.size()) - 1));
                const auto c = static_cast<std::size_t>(
                    ctx.rng.randint(0, static_cast<std::int64_t>(colors.size()) - 1));
                // The key packs symbol and colour into one number: with 10 colours, symbol 2 in
                // colour 3 gives 23. As c stays below colors.size(), no two pairs share a key.
                added = looks.add(scene, s * colors.size() + c, symbols[s], 2,
                                  ColorPair{colors[c], std::nullopt});
            }
            if (added) {
                const ColorPair* pair = text_colors_.find(id);
                added = scene.add_frame(own, 1, pair ? *pair : ColorPair{});
            }
            if (!added) return InputError::other(added.error());
            ctx.activate_scene(*this, id, scene_id.view());
            // The index has to travel as an int64, since on_callback ignores an argument of
            // another type.
            Result<void> registered = ctx.register_event(
                id, EventKind::SceneComplete, EventTarget::scene(scene_id),
                EventAction::callback(kSettledCallback,
                                      {CallbackArg(static_cast<std::int64_t>(block.index))}));
            if (!registered) return InputError::other(registered.error());
        }
    }
    // Only the order of release changes. Each block carries its index, so the callbacks registered
    // above still reach the right counter.
    ctx.rng.shuffle(blocks_);

    phase_ = 0;
    total_blocks_ = blocks_.size();
    // Without blocks phase 1 has nothing to release, so the input characters are shown and made
    // active here.
    if (blocks_.empty()) {
        for (const CharId id : ctx.terminal.characters_in_order(
                 ctx.rng, Terminal::CharacterSelection::input_only(),
                 Terminal::CharacterOrder::top_to_bottom_left_to_right)) {
            ctx.terminal.set_visible(id, true);
            ctx.active.insert(id);
        }
    }
    active_blocks_ = 0;
    return std::nullopt;
}

// Takes one settled character off its block's count; the block counts as finished once this
// reaches 0.
void SynthGrid::on_callback(EngineCtx&, CharId, const EffectCallback& callback) {
    if (callback.id != kSettledCallback || callback.args.empty()) return;
    const auto* index = std::get_if<std::int64_t>(&callback.args[0]);
    if (index == nullptr) return;
    // Tested before the cast, because a negative value would become a huge unsigned one.
    if (*index < 0) invariant_stop("synthgrid: block index out of range");
    const auto at = static_cast<std::size_t>(*index);
    check_index(at, block_active_.size());
    --block_active_[at];
}

// Plays one tick: a step of the current phase, then the update and the recount of busy blocks. A
// tick that finds nothing left to draw or erase only moves phase_ on, but still returns a frame.
// The end is reported by a later call than the one that sets phase 3.
std::optional<std::string> SynthGrid::next_frame(EngineCtx& ctx) {
    if (phase_ == 3 && blocks_.empty() && ctx.active.count == 0) return std::nullopt;

    switch (phase_) {
        case 0: {
            const bool any_pending =
                std::any_of(grid_lines_.begin(), grid_lines_.end(),
                            [](const GridLine& l) { return !l.pending.empty(); });
            if (!any_pending) {
                phase_ = 1;
                break;
            }
            for (GridLine& line : grid_lines_) {
                for (std::size_t n = line_step(line); n > 0 && !line.pending.empty(); --n) {
                    const CharId id = line.pending.front();
                    line.pending.pop_front();
                    line.drawn.push_back(id);
                    ctx.terminal.set_visible(id, true);
                }
            }
            break;
        }
        case 1: {
            // Noted before a block is taken, so the tick that releases the last block cannot also
            // move on to phase 2.
            const bool none_left = blocks_.empty();
            // At most one block starts per tick. With 40 blocks and a ratio of 0.1, one starts
            // while fewer than 4 are busy; with 5 blocks the limit is 0.5, which lets a single
            // block run at a time.
            if (!none_left && static_cast<double>(total_blocks_) * config_.max_active_blocks >
                                  static_cast<double>(active_blocks_)) {
                GridBlock block = std::move(blocks_.front());
                blocks_.erase(blocks_.begin());
                for (const CharId id : block.ids) {
                    ctx.terminal.set_visible(id, true);
                    ctx.active.insert(id);
                    // One count per character, to match the one callback that build registered for
                    // it.
                    ++block_active_[block.index];
                }
            }
            if (none_left && ctx.active.count == 0 && active_blocks_ == 0) phase_ = 2;
            break;
        }
        case 2: {
            const bool any_drawn = std::any_of(grid_lines_.begin(), grid_lines_.end(),
                                               [](const GridLine& l) { return !l.drawn.empty(); });
            if (!any_drawn) {
                phase_ = 3;
                break;
            }
            for (GridLine& line : grid_lines_) {
                if (line.drawn.empty()) continue;
                // pending is empty only at a line's first erasing step, so the reversal happens
                // once and erasing begins at the end drawn last. A row drawn as a b c d e first
                // hides e d c, then b a.
                if (line.pending.empty()) std::reverse(line.drawn.begin(), line.drawn.end());
                for (std::size_t n = line_step(line); n > 0 && !line.drawn.empty(); --n) {
                    const CharId id = line.drawn.front();
                    line.drawn.pop_front();
                    line.pending.push_back(id);
                    ctx.terminal.set_visible(id, false);
                }
            }
            break;
        }
        default:
            break;
    }

    ctx.update(*this);
    // Counted after the update, whose callbacks lower the counts; the next tick compares its limit
    // with this number. Blocks still waiting stand at 0 and do not count.
    active_blocks_ = std::count_if(block_active_.begin(), block_active_.end(),
                                   [](std::int64_t n) { return n != 0; });
    return end_tick(ctx);
}

}  // namespace rilk
