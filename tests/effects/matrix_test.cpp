/*
 * Checks the matrix rain effect from its options through falling columns to the resolved text.
 * Some tests drive the whole effect with b.next() and watch its phase, while others copy one
 * RainColumn, set its fields and tick it alone against the characters in b.ctx. Randomness is
 * pinned by replay: a second generator with the same seed makes the expected draws in the expected
 * order, and comparing the next raw value of both shows that neither made a draw more. Adding,
 * dropping or reordering a draw in the effect therefore breaks these tests even when the picture
 * looks right.
 */
#include "effects/matrix.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

Matrix& effect_of(Built& b) {
    return dynamic_cast<Matrix&>(*b.effect);
}

// Zero is refused by the parser, so swaps are switched off with a positive chance so small that a
// random draw practically never falls below it.
const std::vector<std::string> kNoSwaps{"--symbol-swap-chance", "1e-300", "--color-swap-chance",
                                        "1e-300"};

TEST(Matrix, DefaultOptions) {
    Built b = must_build("matrix", {}, "AB", host_config(10, 3));
    const MatrixConfig& c = effect_of(b).config();
    EXPECT_EQ(hex_of(c.highlight_color), "dbffdb");
    ASSERT_EQ(c.rain_color_gradient.size(), 2u);
    EXPECT_EQ(hex_of(c.rain_color_gradient[1]), "185318");
    EXPECT_EQ(c.rain_fall_delay_range, (IntRange{2, 15}));
    EXPECT_EQ(c.rain_column_delay_range, (IntRange{3, 9}));
    EXPECT_EQ(c.rain_time, 15);
    EXPECT_EQ(c.symbol_swap_chance, 0.005);
    EXPECT_EQ(c.color_swap_chance, 0.001);
    EXPECT_EQ(c.resolve_delay, 3);
    EXPECT_EQ(hex_of(c.final_gradient_stops[1]), "336b33");
    EXPECT_EQ(c.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(c.final_gradient_frames, 3);
    EXPECT_EQ(c.final_gradient_direction, GradientDirection::Radial);

    // Expected symbols in order: 17 listed here, then the 40 code points from 0xFF71 to 0xFF98
    // without the 8 skipped ones, then 0xFF9C. That makes 17 + 32 + 1 = 50, the range the swap
    // test draws from.
    std::vector<char32_t> expected{U'2', U'5', U'9', U'8', U'Z',      U'*', U')', U':',  U'.',
                                   U'"', U'=', U'+', U'-', U'\u00A6', U'|', U'_', 0xFF66};
    for (char32_t c = 0xFF71; c <= 0xFF98; ++c) {
        const bool skipped = c == 0xFF72 || c == 0xFF78 || c == 0xFF81 || c == 0xFF84 ||
                             c == 0xFF89 || c == 0xFF8C || c == 0xFF8D || c == 0xFF96;
        if (!skipped) expected.push_back(c);
    }
    expected.push_back(0xFF9C);
    std::vector<char32_t> actual;
    for (const std::string& s : c.rain_symbols) actual.push_back(first_code_point(s));
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(c.rain_symbols.size(), 50u);
}

TEST(Matrix, GivenAndRefusedOptions) {
    // Returns the list by value, because the Built that owns the config is destroyed when the
    // lambda ends.
    auto symbols_of = [](const std::vector<std::string>& args) {
        Built b = must_build("matrix", args, "AB", host_config(10, 3));
        return effect_of(b).config().rain_symbols;
    };
    const std::vector<std::string> ab{"a", "b"};
    // Several values after one option and the same option given repeatedly must collect into the
    // same list.
    EXPECT_EQ(symbols_of({"--rain-symbols", "a", "b"}), ab);
    EXPECT_EQ(symbols_of({"--rain-symbols", "a", "--rain-symbols", "b"}), ab);
    // One character is meant, not one byte: this symbol takes several bytes in UTF-8 and is still
    // accepted.
    EXPECT_EQ(symbols_of({"--rain-symbols", "ｱ"}), (std::vector<std::string>{"ｱ"}));
    // Accepted edge values: a colour with a leading #, a range whose two ends are equal, and a
    // chance above 1.
    Built hashed = must_build("matrix",
                              {"--highlight-color", "#dbffdb", "--rain-fall-delay-range", "5-5",
                               "--symbol-swap-chance", "2"},
                              "AB", host_config(10, 3));
    EXPECT_EQ(effect_of(hashed).config().highlight_color, Color::parse("dbffdb").value());
    EXPECT_EQ(effect_of(hashed).config().rain_fall_delay_range, (IntRange{5, 5}));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--rain-symbols", "ab"},
         "invalid value 'ab' for '--rain-symbols <RAIN_SYMBOLS>...': invalid symbol: 'ab' "
         "argument must be a single character"},
        {{"--rain-fall-delay-range", "9-3"},
         "invalid value '9-3' for '--rain-fall-delay-range <RAIN_FALL_DELAY_RANGE>': invalid "
         "range: '9-3'"},
        {{"--rain-fall-delay-range", "7"},
         "invalid value '7' for '--rain-fall-delay-range <RAIN_FALL_DELAY_RANGE>': invalid "
         "range: '7'"},
        {{"--symbol-swap-chance", "0"},
         "invalid value '0' for '--symbol-swap-chance <SYMBOL_SWAP_CHANCE>': 0 is not a valid "
         "value. Argument must be a float > 0."},
        {{"--final-gradient-direction", "Radial"},
         "invalid value 'Radial' for '--final-gradient-direction <FINAL_GRADIENT_DIRECTION>': "
         "invalid gradient direction: 'Radial'"},
        {{"--highlight-color", "256"},
         "invalid value '256' for '--highlight-color <HIGHLIGHT_COLOR>': invalid color value: "
         "'256'"},
        {{"--final-gradient-frames", "0"},
         "invalid value '0' for '--final-gradient-frames <FINAL_GRADIENT_FRAMES>': 0 is not a "
         "valid value. Argument must be an int > 0."},
    };
    for (const Case& c : cases) {
        auto built = build_with("matrix", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

TEST(Matrix, BuildMakesOneColumnPerCanvasColumnAndAResolveBlendPerCharacter) {
    Built b =
        must_build("matrix", {"--final-gradient-stops", "ff0000"}, "Hi\nyo", host_config(30, 25));
    Matrix& fx = effect_of(b);
    EXPECT_EQ(fx.rain_colors().size(), 7u);
    ASSERT_EQ(fx.columns().size(), 30u);
    EXPECT_EQ(fx.pending_columns().size(), 30u);
    // Columns are stored from the left while canvas coordinates start at 1, so index i stands at
    // column i + 1. Within a column the ids run from the top row down, which is why the front one
    // sits on row 25.
    for (std::size_t i = 0; i < fx.columns().size(); ++i) {
        const RainColumn& column = fx.columns()[i];
        ASSERT_EQ(column.ids.size(), 25u);
        EXPECT_EQ(b.ch(column.ids.front()).input_coord,
                  (Coord{static_cast<std::int64_t>(i) + 1, 25}));
        EXPECT_GE(column.max_trail, 2u);
        EXPECT_LE(column.max_trail, 25u);
        // Only a trail long enough to fill all 25 rows gets a hold; a shorter one keeps zero.
        if (column.max_trail == 25u) {
            EXPECT_GE(column.hold, 20);
            EXPECT_LE(column.hold, 45);
        } else {
            EXPECT_EQ(column.hold, 0);
        }
        EXPECT_GE(column.fall_delay, 2);
        EXPECT_LE(column.fall_delay, 15);
    }
    // With a single final stop the gradient has the same colour everywhere, so each character's
    // last frame can be compared with ff0000 whatever its position.
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Scene& resolve = *b.ch(id).animation.scenes.get("resolve");
        ASSERT_EQ(resolve.frames.size(), 9u);
        EXPECT_EQ(resolve.frames[0].duration, 3);
        EXPECT_EQ(fg_hex(resolve.frames[0]), "dbffdb");
        EXPECT_EQ(fg_hex(resolve.frames[8]), "ff0000");
        EXPECT_EQ(resolve.frames[8].visual->symbol, b.ch(id).symbol);
    }
}

// The build's draws replayed on a generator with the same seed: column by column from the left
// its fall delay, its trail length and, when the trail may fill the column, its hold; then the
// shuffle of the waiting columns; nothing more.
TEST(Matrix, BuildDrawsInTheOrderASeedRepeats) {
    constexpr std::uint64_t seed = 23;
    // Three rows: a trail length of 3 (and so a hold) comes up often.
    Built b = must_build("matrix", {"--rain-fall-delay-range", "4-11"}, "Hi\nyo",
                         host_config(16, 3), seed);
    Matrix& fx = effect_of(b);
    Rng rng = Rng::from_seed(seed);
    ASSERT_EQ(fx.columns().size(), 16u);
    std::size_t holds = 0;
    for (std::size_t i = 0; i < fx.columns().size(); ++i) {
        // Names the column in a failure. One differing draw shifts those after it, so the first
        // column reported is the one to look at.
        SCOPED_TRACE("column " + std::to_string(i));
        const RainColumn& column = fx.columns()[i];
        ASSERT_EQ(column.ids.size(), 3u);
        EXPECT_EQ(column.fall_delay, rng.randint(4, 11));
        const std::int64_t max_trail = rng.randint(1, 3);
        EXPECT_EQ(column.max_trail, static_cast<std::uint64_t>(max_trail));
        // The hold is drawn only for a trail of 3, the full height. Drawing it regardless and
        // discarding it would move the generator on and spoil the later columns.
        const std::int64_t hold = max_trail == 3 ? rng.randint(20, 45) : 0;
        EXPECT_EQ(column.hold, hold);
        holds += hold != 0;
    }
    // Makes sure this seed reached the hold branch at least once; otherwise that draw would go
    // untested.
    EXPECT_GT(holds, 0u);
    // The shuffle must start from 0 to 15 in order, as the same draws applied to another starting
    // order give another permutation.
    std::vector<std::size_t> waiting(16);
    for (std::size_t i = 0; i < waiting.size(); ++i) waiting[i] = i;
    rng.shuffle(waiting);
    EXPECT_EQ(fx.pending_columns(), waiting);
    // Equal next values prove that the build used exactly the draws replayed above.
    EXPECT_EQ(b.ctx.rng.next_u64(), rng.next_u64());
}

// The swaps of a shown trail, replayed: for each character, oldest first, the symbol chance and
// its pick, then the colour chance and its pick.
TEST(Matrix, SwapsDrawEachCharactersSymbolBeforeItsColour) {
    Built b = must_build("matrix", {"--symbol-swap-chance", "0.5", "--color-swap-chance", "0.5"},
                         "x", host_config(3, 8));
    Matrix& fx = effect_of(b);
    const MatrixConfig& config = fx.config();
    const std::vector<Color>& rain = fx.rain_colors();
    // A copy, so its fields can be set without touching the effect's own column. Its ids still
    // refer to the characters in b.ctx, so ticking it changes what they show.
    RainColumn column = fx.columns()[0];
    // Without a fall delay the trail gains one character per tick, so the six ticks below give six
    // characters, still short of the limit of 8.
    column.fall_delay = 0;
    column.max_trail = 8;
    column.hold = 0;
    for (int tick = 0; tick < 6; ++tick) column.tick(b.ctx, config, rain);
    ASSERT_EQ(column.trail.size(), 6u);
    column.countdown = 1;  // this tick only swaps

    struct Look {
        std::string symbol;
        std::optional<Color> fg;
    };
    // Copies symbol and colour out, because the visual pointed to may be replaced by the next
    // tick. A visual without colours gives an empty fg.
    auto look_of = [&b](CharId id) {
        const CharacterVisual* visual = b.ch(id).animation.current_visual;
        return Look{visual->symbol, visual->colors ? visual->colors->fg : std::nullopt};
    };
    std::vector<Look> expected;
    constexpr std::uint64_t seed = 99;
    // The ticks above have already used draws, so both generators restart from one seed here. The
    // expected looks are then worked out before the tick that should produce them.
    b.ctx.rng = Rng::from_seed(seed);
    Rng rng = Rng::from_seed(seed);
    std::size_t swapped = 0;
    for (const CharId id : column.trail) {
        Look look = look_of(id);
        // A pick is drawn only when its chance succeeds, so one character uses between two and
        // four calls. The bounds of the picks are inclusive: 0 to 49 for the 50 symbols, 0 to 6
        // for the 7 rain colours.
        if (0.5 > rng.random()) {
            look.symbol = config.rain_symbols[static_cast<std::size_t>(rng.randint(0, 49))];
            ++swapped;
        }
        if (0.5 > rng.random()) {
            look.fg = rain[static_cast<std::size_t>(rng.randint(0, 6))];
            ++swapped;
        }
        expected.push_back(look);
    }
    // Guards against a seed that swaps almost nothing, which would leave the comparison below with
    // little to show.
    ASSERT_GT(swapped, 2u);
    column.tick(b.ctx, config, rain);
    for (std::size_t i = 0; i < column.trail.size(); ++i) {
        const Look look = look_of(column.trail[i]);
        EXPECT_EQ(look.symbol, expected[i].symbol) << "character " << i;
        EXPECT_EQ(look.fg, expected[i].fg) << "character " << i;
    }
    EXPECT_EQ(b.ctx.rng.next_u64(), rng.next_u64());
}

TEST(Matrix, AColumnGrowsDownwardThenDrainsFromTheTop) {
    Built b = must_build("matrix", kNoSwaps, "x", host_config(3, 6));
    Matrix& fx = effect_of(b);
    RainColumn column = fx.columns()[0];
    column.fall_delay = 0;
    column.max_trail = 3;
    column.hold = 0;
    column.drop_chance = 0.0;
    const MatrixConfig& config = fx.config();
    const std::vector<Color>& rain = fx.rain_colors();
    // Six rows and a trail of at most 3: ticks 1 to 3 grow it, ticks 4 to 6 move it down with the
    // top trimmed, and ticks 7 to 9 drain it to nothing. The tenth tick shows that an empty column
    // stays empty.
    const std::size_t expected_trail[] = {1, 2, 3, 3, 3, 3, 2, 1, 0, 0};
    for (std::size_t tick = 0; tick < std::size(expected_trail); ++tick) {
        column.tick(b.ctx, config, rain);
        ASSERT_EQ(column.trail.size(), expected_trail[tick]) << "tick " << tick + 1;
        if (column.trail.empty()) continue;
        const Character& head = b.ch(column.trail.back());
        EXPECT_TRUE(head.visible);
        // The newest shows the highlight until the bottom is passed.
        const bool lit = tick < 6;
        EXPECT_EQ(head.animation.current_visual->colors->fg == config.highlight_color, lit) << tick;
        // Trimming starts on the fourth tick, index 3. At least two characters are needed, since
        // in a trail of one the top is also the head.
        if (tick >= 3 && column.trail.size() >= 2) {
            // The top of a trimmed run is one of the last three rain colours, dimmed.
            const auto top = b.ch(column.trail.front()).animation.current_visual->colors->fg;
            // Which of the three colours was picked is random, so a match with any of them passes.
            bool dimmed = false;
            for (std::size_t k = rain.size() - 3; k < rain.size(); ++k)
                dimmed = dimmed || top == scale_lightness(rain[k], 0.65);
            EXPECT_TRUE(dimmed) << "tick " << tick + 1;
        }
    }
    for (const CharId id : column.ids) EXPECT_FALSE(b.ch(id).visible);
}

TEST(Matrix, TheFillBeginsOnTick1802UnderTheHostClock) {
    Built b = must_build("matrix", {}, "Hello", host_config(20, 6));
    Matrix& fx = effect_of(b);
    std::size_t ticks = 0;
    // The call that leaves the rain phase is counted too, since the phase is read again only after
    // it. The limit of 5000 turns a rain that never ends into a failure instead of a hang.
    while (fx.phase() == Matrix::Rain) {
        ASSERT_TRUE(b.next().has_value());
        ASSERT_LT(++ticks, 5000u);
    }
    EXPECT_EQ(ticks, 1802u);
    EXPECT_TRUE(fx.rain_over());
}

TEST(Matrix, ResolvesIntoTheTextAndEndsOneTickAfterEverythingSettled) {
    const std::string text = "ab\x1b[41m \x1b[0mc\nde";
    Built b = must_build("matrix", {"--rain-time", "1", "--final-gradient-stops", "00ff00"}, text,
                         host_config(12, 5), 9);
    Matrix& fx = effect_of(b);
    // Once finishing() is true the next call returns no frame, so the latest one has to be kept
    // for the cell checks below.
    std::optional<std::string> last;
    std::size_t cap = 0;
    // The one-second-style short rain setting above keeps this loop brief, and the cap stops it if
    // the text never settles.
    while (!fx.finishing()) {
        auto frame = b.next();
        ASSERT_TRUE(frame.has_value());
        last = std::move(frame);
        ASSERT_LT(++cap, 20000u);
    }
    EXPECT_EQ(fx.phase(), Matrix::Resolve);
    EXPECT_FALSE(b.next().has_value());

    const auto cells = cells_of(*last, 12, 5);
    std::size_t shown = 0;
    // The space counts as input because it carries a background colour: a, b, the space, c, d and
    // e make six. With one final stop, each of their cells must end pure green.
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        EXPECT_TRUE(ch.visible) << "'" << ch.symbol << "'";
        const ssaver::Cell& cell = cell_at(cells, 12, 5, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol));
        EXPECT_EQ(cell.fg, (ssaver::Rgb{0, 255, 0}));
        ++shown;
    }
    EXPECT_EQ(shown, 6u);  // the coloured space too
    // Characters that fill the canvas around the text take part in the rain and must all be hidden
    // again by the end.
    for (const CharId id : b.ctx.terminal.outer_fill_ids) EXPECT_FALSE(b.ch(id).visible);
}

}  // namespace
}  // namespace rilk::fxtest
