/*
 * Checks the overflow effect against results the tests work out for themselves. The build fills a
 * queue of pending rows, first shuffled copies of the text's rows and then the final rows of the
 * canvas; ticks move rows from that queue to the placed ones, which climb as newer rows enter at
 * row 1. Some tests read the state before any tick, others step through to the end. One replays
 * the random draws with a second generator on the same seed, so it depends on the exact order and
 * number of draws.
 */
#include "effects/overflow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// The cast to a reference throws std::bad_cast if b holds another effect. The result refers into b
// and must not outlive it.
Overflow& effect_of(Built& b) {
    return dynamic_cast<Overflow&>(*b.effect);
}

// Gives nullopt when the character has no visual at all, so the comparison fails instead of a null
// being dereferenced.
std::optional<std::string> shown_fg(const Character& ch) {
    return ch.animation.current_visual ? hex_of(ch.animation.current_visual->fg_code)
                                       : std::nullopt;
}

// Brings a colour's text to the lower case that shown colours are compared in, since stops such as
// 8A008A have capitals. The cast to unsigned char is needed because std::tolower is undefined for
// most negative values.
std::string lower_hex(const Color& color) {
    std::string text(color.rgb_color.view());
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST(Overflow, SpectrumStepsFollowTheCanvasHeight) {
    struct Case {
        std::vector<std::string> stops;
        std::uint32_t rows;
        std::size_t colours;
    };
    // With two or more stops, the steps per span are rows / (stops - 1), rounded down, and
    // neighbouring spans share a colour: 24 / 2 = 12 gives 2 * 12 + 1 = 25, and 10 / 1 = 10 gives
    // 10 + 1 = 11.
    const Case cases[] = {
        {{"f2ebc0", "8dbfb3", "f2ebc0"}, 24, 25},  // the defaults: 12 steps a span
        {{"f2ebc0", "8dbfb3", "f2ebc0"}, 1, 3},    // floor(1 / 2) = 0 steps: at least 1
        {{"000000", "ffffff"}, 10, 11},
        {{"ff0000"}, 5, 5},  // one stop, repeated
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--overflow-gradient-stops"};
        args.insert(args.end(), c.stops.begin(), c.stops.end());
        Built b = must_build("overflow", args, "AB", host_config(4, c.rows));
        ASSERT_TRUE(effect_of(b).overflow_spectrum().has_value());
        EXPECT_EQ(effect_of(b).overflow_spectrum()->size(), c.colours)
            << c.stops.size() << " stops, " << c.rows << " rows";
    }
}

TEST(Overflow, DrawsCyclesShufflesAndPushesInOrder) {
    const std::string text = "A\nB\nC\nD";
    const std::uint64_t seed = 42;
    Built b = must_build("overflow", {}, text, host_config(6, 24), seed);
    Overflow& fx = effect_of(b);

    // Reference draws: cycles, then one shuffle per cycle continuing from the last order.
    Rng reference = Rng::from_seed(seed);
    const std::int64_t cycles = reference.randint(2, 4);
    std::vector<std::int64_t> rows_by_height;  // text rows from the top, by input row
    for (const auto& row : b.ctx.terminal.characters_in_groups(CharacterSelection::input_only(),
                                                               CharacterGroup::row_top_to_bottom))
        rows_by_height.push_back(b.ch(row.front()).input_coord.row);
    std::vector<std::int64_t> expected_sources;
    for (std::int64_t i = 0; i < cycles; ++i) {
        reference.shuffle(rows_by_height);
        expected_sources.insert(expected_sources.end(), rows_by_height.begin(),
                                rows_by_height.end());
    }
    std::vector<std::int64_t> sources;
    std::size_t final_rows = 0;
    for (const OverflowRow& row : fx.pending_rows()) {
        if (row.is_final) {
            ++final_rows;
            continue;
        }
        ASSERT_EQ(final_rows, 0u) << "a copy row queued after a final row";
        // A copy has the input row of the row it was made from, so this number tells which text
        // row it repeats.
        sources.push_back(b.ch(row.ids.front()).input_coord.row);
    }
    EXPECT_EQ(sources, expected_sources);
    // One final row for each of the 24 canvas rows, not only for the four with text.
    EXPECT_EQ(final_rows, 24u);

    // Each tick: an idle tick draws nothing; a push draws its count, then the next countdown.
    std::uint64_t countdown = 0;
    std::size_t ticks = 0;
    while (true) {
        const std::size_t before = fx.pending_rows().size();
        std::size_t expected_pushed = 0;
        // A countdown of 2 means two idle ticks before the next push. It starts at 0, so the first
        // tick pushes at once.
        if (before > 0 && countdown > 0) {
            --countdown;
        } else if (before > 0) {
            // The count is drawn first and capped afterwards, so a draw is used even when one row
            // remains. The countdown is drawn after the push that empties the queue as well.
            expected_pushed = std::min<std::size_t>(reference.randint(1, 3), before);
            countdown = static_cast<std::uint64_t>(reference.randint(0, 3));
        }
        const bool frame = b.next().has_value();
        // A frame comes exactly when rows were pending before the call: the push that empties the
        // queue still gives one, and the call after it ends the run.
        ASSERT_EQ(frame, before > 0);
        if (!frame) break;
        ++ticks;
        ASSERT_EQ(before - fx.pending_rows().size(), expected_pushed) << "tick " << ticks;
    }
    // Equal next values show that both generators have advanced equally, so the effect made no
    // extra draw, not even in the closing call.
    EXPECT_EQ(b.ctx.rng.next_u64(), reference.next_u64());
}

TEST(Overflow, EachCopyRowShowsTheSpectrumEntryOfItsHeight) {
    // 11 distinct colours over 10 rows: entry r for a row lifted to r, the last from row 10 up.
    // Symbols repeat within and across rows, so copies that share a look are among them.
    Built b = must_build("overflow", {"--overflow-gradient-stops", "000000", "ffffff"},
                         "ABA\nCAB\nBBC", host_config(4, 10), 3);
    Overflow& fx = effect_of(b);
    const std::vector<Color>& spectrum = *fx.overflow_spectrum();
    std::size_t checked = 0;
    while (b.next()) {
        const std::vector<OverflowRow>& placed = fx.placed_rows();
        // The list runs from oldest to newest: with four rows placed, index 0 is on row 4 and
        // index 3 on row 1.
        for (std::size_t i = 0; i < placed.size(); ++i) {
            // Newest on row 1, each older one a row higher.
            const std::int64_t row = static_cast<std::int64_t>(placed.size() - i);
            for (const CharId id : placed[i].ids) {
                ASSERT_EQ(b.ch(id).motion.coord.row, row);
                ASSERT_TRUE(b.ch(id).visible);
            }
            if (placed[i].is_final) continue;
            // Row 1 has entry 0 but row 2 has entry 2, so entry 1 is skipped. The cap keeps higher
            // rows on index 10, the last of the 11.
            const std::size_t entry =
                row == 1 ? 0 : std::min<std::size_t>(row, spectrum.size() - 1);
            for (const CharId id : placed[i].ids) {
                ASSERT_EQ(shown_fg(b.ch(id)), lower_hex(spectrum[entry])) << "row " << row;
                // Copies with a common look must still show their own symbols.
                ASSERT_EQ(b.ch(id).animation.current_visual->symbol, b.ch(id).symbol);
            }
            ++checked;
        }
    }
    // Without this, a run that never placed a copy row would pass.
    EXPECT_GT(checked, 0u);
}

TEST(Overflow, EndsWithTheCanvasInItsFinalLookAndNoCopyOnIt) {
    struct Case {
        std::string text;
        std::uint32_t cols, rows;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"AB\nCD", 5, 4, {}},
        {"XYZ", 3, 1, {}},  // a one-row canvas: every push shows only the newest row
        // A speed without practical bound: the first push takes the whole queue.
        {"AB\nCD", 5, 4, {"--overflow-speed", "9223372036854775807"}},
    };
    for (const Case& c : cases) {
        Built b = must_build("overflow", c.args, c.text, host_config(c.cols, c.rows));
        // Read before the run, which empties the queue.
        const std::size_t queued = effect_of(b).pending_rows().size();
        const Frames run = run_all(b.ctx, *b.effect);
        ASSERT_TRUE(run.finished) << c.text;
        if (!c.args.empty()) {
            EXPECT_EQ(run.frames.size(), 1u) << c.text;
        }
        EXPECT_GE(run.frames.size(), 1u);
        EXPECT_GT(queued, c.rows);

        const Terminal& terminal = b.ctx.terminal;
        // Each copy must end above the top edge, pushed out by the rows that came after it; on the
        // canvas it could cover a finished cell.
        for (const CharId id : terminal.added_ids)
            EXPECT_GT(b.ch(id).motion.coord.row, terminal.canvas.top) << c.text << " copy " << id;
        const auto cells = cells_of(run.frames.back(), c.cols, c.rows);
        // Built here from the default stops and steps, which no case overrides, and spread over
        // the text box rather than the whole canvas.
        const Gradient final =
            Gradient::make({Color::parse("8A008A").value(), Color::parse("00D1FF").value(),
                            Color::parse("FFFFFF").value()},
                           {12}, false, false)
                .value();
        const CoordinateColorMap map =
            final
                .coordinate_color_map(terminal.canvas.text_bottom, terminal.canvas.text_top,
                                      terminal.canvas.text_left, terminal.canvas.text_right,
                                      GradientDirection::Vertical)
                .value();
        for (std::int64_t row = 1; row <= terminal.canvas.top; ++row) {
            for (std::int64_t column = 1; column <= terminal.canvas.right; ++column) {
                const CharId id = *terminal.character_at(Coord{column, row});
                const ssaver::Cell& cell = cell_at(cells, c.cols, c.rows, Coord{column, row});
                EXPECT_EQ(cell.ch, first_code_point(b.ch(id).symbol)) << c.text;
                // Outside the text box the map has no entry and black is expected. For AB over CD
                // on 5 x 4 cells, 4 cells have a gradient colour and the other 16 are black.
                const Color* colour = map.get(Coord{column, row});
                const Color expected = colour ? *colour : Color::parse("000000").value();
                EXPECT_EQ(shown_fg(b.ch(id)), lower_hex(expected)) << c.text;
            }
        }
    }
}

TEST(Overflow, ColourHandlingDecidesWhoseColoursShow) {
    struct Case {
        ExistingColorHandling handling;
        bool copy_shows_input;   // else the overflow spectrum
        bool final_shows_input;  // else the final gradient
    };
    // Single stops make both gradients flat, so red means the spectrum, green the final gradient
    // and blue the input, whatever row a character is on.
    const Case cases[] = {
        {ExistingColorHandling::Ignore, false, false},
        {ExistingColorHandling::Dynamic, false, true},
        {ExistingColorHandling::Always, true, true},
    };
    for (const Case& c : cases) {
        TerminalConfig config = host_config(2, 4);
        config.existing_color_handling = c.handling;
        Built b = must_build(
            "overflow", {"--overflow-gradient-stops", "ff0000", "--final-gradient-stops", "00ff00"},
            "\x1b[38;2;0;0;255mA\x1b[0m", config);
        const CharId source = b.ctx.terminal.input_ids[0];
        // The text's own characters have their final look from the build on, before any row is
        // placed.
        EXPECT_EQ(shown_fg(b.ch(source)), c.final_shows_input ? "0000ff" : "00ff00");
        ASSERT_TRUE(b.next());
        // The oldest placed row: copies are queued before the text's own rows.
        const CharId copy = effect_of(b).placed_rows().front().ids.front();
        ASSERT_NE(copy, source);
        EXPECT_EQ(shown_fg(b.ch(copy)), c.copy_shows_input ? "0000ff" : "ff0000");
    }
}

TEST(Overflow, DefaultsAndRefusedOptions) {
    auto parsed = parse_effect("overflow");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const OverflowConfig& config = std::get<EffectCommand>(parsed).config<OverflowConfig>();
    EXPECT_EQ(config.overflow_gradient_stops,
              (std::vector<Color>{Color::parse("f2ebc0").value(), Color::parse("8dbfb3").value(),
                                  Color::parse("f2ebc0").value()}));
    EXPECT_EQ(config.overflow_cycles_range, (IntRange{2, 4}));
    EXPECT_EQ(config.overflow_speed, 3);
    EXPECT_EQ(config.final_gradient_stops,
              (std::vector<Color>{Color::parse("8A008A").value(), Color::parse("00D1FF").value(),
                                  Color::parse("FFFFFF").value()}));
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Vertical);

    // Both numbers are valid alone; the range is refused because its low end is above its high
    // end.
    auto refused = parse_effect("overflow", {"--overflow-cycles-range", "3-1"});
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_EQ(std::get<std::string>(refused),
              "invalid value '3-1' for '--overflow-cycles-range <OVERFLOW_CYCLES_RANGE>': "
              "invalid range: '3-1'");
}

}  // namespace
}  // namespace rilk::fxtest
