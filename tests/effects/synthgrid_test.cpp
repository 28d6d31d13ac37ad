/*
 * Builds the synthgrid effect on canvases of chosen size and checks its option parsing, grid
 * geometry, random draws and run to the end. The build tests look at the effect before any tick,
 * while its lines still hold their pending characters and its blocks hold their prepared scenes.
 * The run test steps the effect through its phases and compares the last frame with a gradient
 * computed apart from it. The draw test replays the seed beside a finished build, so a change in
 * the number or order of draws breaks it even when the result looks the same.
 */
#include "effects/synthgrid.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// The cast is to a reference, so a wrong effect throws std::bad_cast instead of giving a null
// pointer. The result refers into the Built, which must outlive it.
SynthGrid& effect_of(Built& b) {
    return dynamic_cast<SynthGrid&>(*b.effect);
}

// Where each line lies: the row of a row line, the column of a column line.
struct LinePlace {
    bool is_column;
    // Canvas coordinates count from 1, with row 1 at the bottom.
    std::int64_t at;
    friend bool operator==(const LinePlace&, const LinePlace&) = default;
};

// Reads each line's place from its first pending character, so it must run before the lines are
// drawn: drawing empties the pending lists, and front() on an empty one is undefined. The order of
// the lines is kept, since the geometry test compares whole lists.
std::vector<LinePlace> places(Built& b) {
    std::vector<LinePlace> out;
    for (const GridLine& line : effect_of(b).grid_lines()) {
        const Coord c = b.ch(line.pending.front()).motion.coord;
        out.push_back({line.is_column, line.is_column ? c.column : c.row});
    }
    return out;
}

// A copy of the effect's default text stops, so that expected colours do not come from the effect
// itself. If the defaults change, this list must change with them.
const std::vector<Color> kDefaultTextStops{
    Color::parse("8A008A").value(), Color::parse("00D1FF").value(), Color::parse("FFFFFF").value()};

TEST(SynthGrid, GridSpacing) {
    // The spacing does not grow steadily with the size: 60 gives 19, but 80 and 120 both give 13.
    // Sizes of 2 or less, negative ones included, give 0.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {1, 0},  {2, 0},   {3, 4},   {6, 4},    {7, 5},  {12, 5},
        {24, 7}, {60, 19}, {80, 13}, {120, 13}, {-5, 0},
    };
    for (const auto& [n, spacing] : cases) EXPECT_EQ(grid_spacing(n), spacing) << n;
}

TEST(SynthGrid, OptionsDefaultsAndRefusals) {
    Built b = must_build("synthgrid", {}, "AB", host_config(10, 3));
    const SynthGridConfig& c = effect_of(b).config();
    EXPECT_EQ(hex_of(c.grid_gradient_stops[0]), "cc00cc");
    EXPECT_EQ(c.grid_gradient_direction, GradientDirection::Diagonal);
    EXPECT_EQ(c.text_gradient_stops.size(), 3u);
    EXPECT_EQ(c.text_gradient_direction, GradientDirection::Vertical);
    EXPECT_EQ(c.grid_row_symbol, "─");
    EXPECT_EQ(c.grid_column_symbol, "│");
    EXPECT_EQ(c.text_generation_symbols, (std::vector<std::string>{"░", "▒", "▓"}));
    EXPECT_EQ(c.max_active_blocks, 0.1);

    // A symbol list grows either by repeating the option, as here, or by several values after one
    // option, as with the gradient steps. Given symbols replace the defaults instead of joining
    // them. A share of exactly 1 is accepted, being the closed end of the range.
    Built given = must_build("synthgrid",
                             {"--text-generation-symbols", "#", "--text-generation-symbols", "*",
                              "--grid-gradient-steps", "4", "8", "--max-active-blocks", "1"},
                             "AB", host_config(10, 3));
    EXPECT_EQ(effect_of(given).config().text_generation_symbols,
              (std::vector<std::string>{"#", "*"}));
    EXPECT_EQ(effect_of(given).config().grid_gradient_steps, (std::vector<std::int64_t>{4, 8}));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--max-active-blocks", "1.5"},
         "invalid value '1.5' for '--max-active-blocks <MAX_ACTIVE_BLOCKS>': 1.5 is not a valid "
         "value. Argument must be a float 0 < n <= 1."},
        {{"--grid-gradient-steps", "0"},
         "invalid value '0' for '--grid-gradient-steps <GRID_GRADIENT_STEPS>...': 0 is not a "
         "valid value. Argument must be an int > 0."},
        {{"--grid-row-symbol", "ab"},
         "invalid value 'ab' for '--grid-row-symbol <GRID_ROW_SYMBOL>': invalid symbol: 'ab' "
         "argument must be a single character"},
    };
    for (const Case& c : cases) {
        auto built = build_with("synthgrid", c.args, "AB", host_config(10, 3));
        // A refused build holds its message as a string in place of the built effect; the assert
        // stops before std::get would throw on the wrong alternative.
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

TEST(SynthGrid, GridLinesAndBlocksFollowTheCanvasShape) {
    struct Case {
        std::uint32_t cols, rows;
        // The lines besides the four borders, rows before columns, in the order they are made.
        std::vector<LinePlace> interior;
        std::size_t blocks;
    };
    // On 80x24 the spacing for 80 is 13, so columns stand 14 apart (15, 29, 43, 57, 71) and rows
    // half that, 7 apart (8, 15, 22). Three inner rows and five inner columns cut the canvas into
    // 4 x 6 = 24 blocks. On 20x60 the rows lead: the spacing for 60 is 19, so they stand 20 apart
    // (21, 41) and leave three bands.
    const Case cases[] = {
        {80,
         24,
         {{false, 8},
          {false, 15},
          {false, 22},
          {true, 15},
          {true, 29},
          {true, 43},
          {true, 57},
          {true, 71}},
         24},
        {20, 60, {{false, 21}, {false, 41}}, 3},
        {10, 5, {}, 1},
        // Spacing 0: a second row line on the bottom row, then one on every row below top - 1.
        {2, 4, {{false, 1}, {false, 2}}, 2},  // the band below row 1 is empty
    };
    for (const Case& c : cases) {
        Built b = must_build("synthgrid", {}, "Hi", host_config(c.cols, c.rows));
        const std::int64_t w = c.cols, h = c.rows;
        // The borders come first: bottom row, top row, left column, right column.
        std::vector<LinePlace> expected{{false, 1}, {false, h}, {true, 1}, {true, w}};
        expected.insert(expected.end(), c.interior.begin(), c.interior.end());
        EXPECT_EQ(places(b), expected) << c.cols << "x" << c.rows;
        EXPECT_EQ(effect_of(b).total_blocks(), c.blocks) << c.cols << "x" << c.rows;
        // The blocks cover the whole canvas once.
        std::size_t covered = 0;
        for (const GridBlock& block : effect_of(b).blocks()) covered += block.ids.size();
        EXPECT_EQ(covered, static_cast<std::size_t>(w * h));
        for (const GridLine& line : effect_of(b).grid_lines()) {
            EXPECT_EQ(line.pending.size(), static_cast<std::size_t>(line.is_column ? h - 1 : w));
            EXPECT_EQ(b.ch(line.pending.front()).layer, 2);
        }
    }
}

TEST(SynthGrid, DissolveScenesEndOnTheTextInItsColours) {
    // With a single stop the colour is the same at every position, so the check needs no
    // coordinates. The space inside "a b" and the empty canvas around it exercise the uncoloured
    // case.
    Built b =
        must_build("synthgrid", {"--text-gradient-stops", "00ff00"}, "a b", host_config(12, 4));
    for (const GridBlock& block : effect_of(b).blocks()) {
        for (const CharId id : block.ids) {
            const Character& ch = b.ch(id);
            const Scene& scene = *ch.animation.scenes.get(*ch.animation.active_scene);
            // Between 15 and 30 random frames come before the closing one, which gives 16 to 31 in
            // all.
            ASSERT_GE(scene.frames.size(), 16u);
            ASSERT_LE(scene.frames.size(), 31u);
            // Comparing i + 1 with the size leaves out the closing frame and cannot wrap around as
            // size() - 1 would for an empty scene.
            for (std::size_t i = 0; i + 1 < scene.frames.size(); ++i) {
                EXPECT_EQ(scene.frames[i].duration, 2);
                EXPECT_NE(std::string("░▒▓").find(scene.frames[i].visual->symbol),
                          std::string::npos);
            }
            const Frame& last = scene.frames.back();
            EXPECT_EQ(last.visual->symbol, ch.symbol);
            EXPECT_EQ(last.duration, 1);
            const bool coloured = ch.symbol != " ";
            EXPECT_EQ(fg_hex(last).has_value(), coloured) << "'" << ch.symbol << "'";
            if (coloured) {
                EXPECT_EQ(fg_hex(last), "00ff00");
            }
        }
    }
}

// The build's draws replayed on a generator with the same seed: block by block in creation
// order, for each character its frame count, then per frame a symbol before a colour; then the
// shuffle of the blocks; nothing more.
TEST(SynthGrid, BuildDrawsInTheOrderASeedRepeats) {
    constexpr std::uint64_t seed = 17;
    Built b = must_build("synthgrid", {"--text-generation-symbols", "a", "b", "c", "d"},
                         "Hello\nWorld", host_config(24, 8), seed);
    SynthGrid& fx = effect_of(b);
    const std::vector<std::string> symbols{"a", "b", "c", "d"};
    const std::vector<Color> colors =
        Gradient::make(kDefaultTextStops, {12}, false, false).value().spectrum;
    // blocks() stands in release order after the shuffle, so the blocks are put back in creation
    // order by their index. An index out of range throws in at(), and a repeated one leaves a null
    // slot that the loop below catches.
    std::vector<const GridBlock*> made(fx.blocks().size());
    for (const GridBlock& block : fx.blocks()) made.at(block.index) = &block;
    ASSERT_GT(made.size(), 1u);

    Rng rng = Rng::from_seed(seed);
    for (const GridBlock* block : made) {
        ASSERT_NE(block, nullptr);
        for (const CharId id : block->ids) {
            SCOPED_TRACE("block " + std::to_string(block->index) + ", id " + std::to_string(id));
            const Character& ch = b.ch(id);
            const Scene& scene = *ch.animation.scenes.get(*ch.animation.active_scene);
            const auto n = static_cast<std::size_t>(rng.randint(15, 30));
            // An assert, because a wrong count would put the replay out of step and make every
            // later comparison meaningless.
            ASSERT_EQ(scene.frames.size(), n + 1);
            for (std::size_t k = 0; k < n; ++k) {
                const auto symbol = static_cast<std::size_t>(rng.randint(0, 3));
                const auto color = static_cast<std::size_t>(rng.randint(0, std::ssize(colors) - 1));
                EXPECT_EQ(scene.frames[k].visual->symbol, symbols[symbol]) << "frame " << k;
                EXPECT_EQ(fg_hex(scene.frames[k]), hex_of(colors[color])) << "frame " << k;
            }
        }
    }
    std::vector<std::size_t> order(made.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A shuffle's draws depend on the length and not on the contents, so shuffling plain indices
    // gives the same permutation as shuffling the blocks.
    rng.shuffle(order);
    std::vector<std::size_t> released;
    for (const GridBlock& block : fx.blocks()) released.push_back(block.index);
    EXPECT_EQ(released, order);
    // Equal next values show that both generators stand at the same point, so the build made no
    // draw beyond those replayed.
    EXPECT_EQ(b.ctx.rng.next_u64(), rng.next_u64());
}

TEST(SynthGrid, DrawsReleasesAtMostAShareOfBlocksThenErases) {
    Built b = must_build("synthgrid", {}, "Hello\nWorld", host_config(80, 24), 5);
    SynthGrid& fx = effect_of(b);
    std::size_t drawing = 0;
    while (fx.phase() == 0) {
        ASSERT_TRUE(b.next().has_value());
        ++drawing;
    }
    EXPECT_EQ(drawing, 28u);  // 27 ticks of drawing, one that switches
    std::int64_t most = 0;
    // Counts ticks so that a phase that never ends fails the test instead of hanging it.
    std::size_t cap = 0;
    while (fx.phase() == 1) {
        ASSERT_TRUE(b.next().has_value());
        most = std::max(most, fx.active_blocks());
        ASSERT_LT(++cap, 20000u);
    }
    // This canvas has 24 blocks, and the default share of 0.1 makes 2.4, so the peak of 3 is the
    // share rounded up.
    EXPECT_EQ(most, 3);
    for (const GridLine& line : fx.grid_lines()) EXPECT_TRUE(line.pending.empty());
    std::optional<std::string> last;
    while (auto frame = b.next()) last = std::move(frame);
    EXPECT_EQ(fx.phase(), 3);
    EXPECT_FALSE(b.next().has_value());

    // The grid is gone and the text shows in its colours.
    for (const GridLine& line : fx.grid_lines())
        for (const CharId id : line.pending) EXPECT_FALSE(b.ch(id).visible);
    // The default text gradient, laid vertically over the text.
    const Canvas& canvas = b.ctx.terminal.canvas;
    // The gradient spans the bounds of the text and not the canvas, which is much larger here.
    const CoordinateColorMap map =
        Gradient::make(kDefaultTextStops, {12}, false, false)
            .value()
            .coordinate_color_map(canvas.text_bottom, canvas.text_top, canvas.text_left,
                                  canvas.text_right, GradientDirection::Vertical)
            .value();
    const auto cells = cells_of(*last, 80, 24);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        const ssaver::Cell& cell = cell_at(cells, 80, 24, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol));
        // Guards the dereference in the next check.
        ASSERT_NE(map.get(ch.input_coord), nullptr);
        EXPECT_EQ(cell.fg, rgb_of(*map.get(ch.input_coord)));
    }
}

TEST(SynthGrid, CallbacksOfAnotherShapeAreIgnored) {
    Built b = must_build("synthgrid", {}, "Hi", host_config(10, 5));
    SynthGrid& fx = effect_of(b);
    // A copy, not a reference, or the comparison at the end would set the vector against itself.
    const std::vector<std::int64_t> before = fx.block_active();
    // The three calls vary the callback id, the argument's type and the number of arguments in
    // turn.
    fx.on_callback(b.ctx, 0, EffectCallback{1, {CallbackArg(std::int64_t{0})}});
    fx.on_callback(b.ctx, 0, EffectCallback{0, {CallbackArg(std::string("0"))}});
    fx.on_callback(b.ctx, 0, EffectCallback{0, {}});
    EXPECT_EQ(fx.block_active(), before);
}

}  // namespace
}  // namespace rilk::fxtest
