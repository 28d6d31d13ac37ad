/*
 * Checks the two phases of the middle-out effect: characters start together at the canvas centre,
 * spread to a line through it, then travel home to their input positions. The helper
 * run_first_phase steps the effect up to the boundary, and the tests go on from there with
 * b.next(). Two flags mark that boundary: full_paths_started is already set after the last tick of
 * the first phase, and full_phase_started only after the call that follows. Tests that count ticks
 * or compare colours depend on this one-call gap.
 */
#include "effects/middleout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

const std::string kText = "ABCDEFGH\nIJKLMNOP\nQRSTUVWX\nYZabcdef";

// Steps until every character has reached the centre line (the tick before the second phase).
std::vector<ssaver::CellGrid> run_first_phase(Built& b, std::uint32_t cols, std::uint32_t rows) {
    std::vector<ssaver::CellGrid> frames;
    auto& effect = dynamic_cast<Middleout&>(*b.effect);
    // Ends through the break below, after the frame has been stored, so the caller makes the call
    // that opens the second phase. The loop condition covers an effect that is already past that
    // point.
    while (!effect.full_phase_started()) {
        auto frame = b.next();
        // Reports and leaves the loop, since the fatal ASSERT macros cannot be used in a function
        // that returns a value.
        if (!frame) {
            ADD_FAILURE() << "ended in the first phase";
            break;
        }
        frames.push_back(cells_of(*frame, cols, rows));
        if (effect.full_paths_started()) break;
    }
    return frames;
}

TEST(Middleout, FirstPhaseGathersTheTextOnTheCentreLine) {
    struct Case {
        std::string direction;
        bool vertical;
    };
    for (const Case& c : {Case{"vertical", true}, Case{"horizontal", false}}) {
        Built b = must_build("middleout", {"--expand-direction", c.direction}, kText,
                             host_config(80, 24));
        // Before any tick the whole text is stacked on one cell, the centre of an 80 by 24 canvas.
        for (const CharId id : b.ctx.terminal.input_ids)
            EXPECT_EQ(b.ch(id).motion.coord, (Coord{40, 12}));
        run_first_phase(b, 80, 24);
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            // A vertical expansion first spreads the text along the centre row, each character in
            // its own column; a horizontal one spreads it along the centre column, each in its own
            // row.
            const Coord expected =
                c.vertical ? Coord{ch.input_coord.column, 12} : Coord{40, ch.input_coord.row};
            EXPECT_EQ(ch.motion.coord, expected) << c.direction << ", id " << id;
        }
    }
}

TEST(Middleout, StartingColourHoldsThroughTheFirstPhaseAndOpensTheSecond) {
    Built b = must_build("middleout", {"--starting-color", "123456"}, kText, host_config(30, 10));
    const auto& effect = dynamic_cast<Middleout&>(*b.effect);
    std::vector<ssaver::CellGrid> frames = run_first_phase(b, 30, 10);
    ASSERT_FALSE(effect.full_phase_started());
    // The call that starts the second phase gives its first frame, still in the starting colour.
    const auto opening = b.next();
    ASSERT_TRUE(opening);
    EXPECT_TRUE(effect.full_phase_started());
    frames.push_back(cells_of(*opening, 30, 10));
    // Blank cells are skipped because they show no character whose colour could be checked. The
    // opening frame of the second phase was appended above and is held to the same colour.
    for (std::size_t i = 0; i < frames.size(); ++i)
        for (const ssaver::Cell& cell : frames[i])
            if (cell.ch != U' ') {
                EXPECT_EQ(cell.fg, (ssaver::Rgb{0x12, 0x34, 0x56})) << "frame " << i;
            }

    // Second phase: every character plays 11 frames of 6 ticks, so it lasts at least 66 ticks.
    std::size_t second = 1;
    while (b.next()) ++second;
    // The count began at 1 for the opening frame fetched earlier, so 66 includes it. It is a lower
    // bound, as a long walk home may outlast the colour scene.
    EXPECT_GE(second, 66u);
    EXPECT_FALSE(b.next().has_value());
    for (const CharId id : b.ctx.terminal.input_ids) {
        EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
        EXPECT_EQ(b.ch(id).layer, 0);
    }
}

// Ticks of each phase. The first lasts as long as the longest walk to the centre line; the
// second starts in the very next call and lasts as long as the longest walk home or the 66 ticks
// of the colour scene, whichever is longer. A walk of length d at speed v takes
// round_half_even(d / v) ticks (at least the one that completes it), rows counting twice.
TEST(Middleout, EachPhaseLastsItsLongestWalk) {
    struct Case {
        std::string full_speed;
        double speed;
    };
    // The two speeds cover both outcomes. At 0.6 even five rows take about 17 ticks, so the
    // 66-tick scene decides. At 0.05 two rows already take 2 x 2 / 0.05 = 80, and four rows of
    // text cannot all lie within one row of the centre.
    for (const Case& c : {Case{"0.6", 0.6}, Case{"0.05", 0.05}}) {
        Built b = must_build("middleout", {"--full-movement-speed", c.full_speed}, kText,
                             host_config(30, 10));
        const Coord centre{15, 5};
        std::int64_t first = 1;
        std::int64_t second = 66;
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Coord home = b.ch(id).input_coord;
            // The first walk runs along the centre row, so only the column distance counts: 7
            // columns at 0.6 give 11.67, rounded to 12 ticks. The second runs within a column, so
            // only rows count, doubled.
            first = std::max(first, round_half_even(std::abs(home.column - centre.column) / 0.6));
            second =
                std::max(second, round_half_even(2.0 * std::abs(home.row - centre.row) / c.speed));
        }
        const auto& effect = dynamic_cast<Middleout&>(*b.effect);
        std::int64_t ticks[2] = {0, 0};
        while (b.next()) {
            // The flag is read after the call, so the call that starts the second phase is counted
            // there and not in the first.
            ++ticks[effect.full_phase_started() ? 1 : 0];
            ASSERT_LT(ticks[1], 10000);
        }
        EXPECT_EQ(ticks[0], first) << c.full_speed;
        EXPECT_EQ(ticks[1], second) << c.full_speed;
    }
}

TEST(Middleout, ColourHandlingShapesTheFullScene) {
    const std::string text = "a\x1b[38;2;0;200;0mb\x1b[0m";
    {
        TerminalConfig config = host_config(10, 3);
        config.existing_color_handling = ExistingColorHandling::Dynamic;
        Built b = must_build("middleout", {}, text, config);
        const Scene& plain = *b.ch(b.ctx.terminal.input_ids[0]).animation.scenes.get("full");
        // A character without an input colour has nothing to fade to, so its scene is one
        // colourless frame. The coloured one fades from white to its own 0, 200, 0, which is
        // 00c800.
        ASSERT_EQ(plain.frames.size(), 1u);
        EXPECT_EQ(plain.frames[0].duration, 6);
        EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
        const Scene& green = *b.ch(b.ctx.terminal.input_ids[1]).animation.scenes.get("full");
        ASSERT_EQ(green.frames.size(), 11u);
        EXPECT_EQ(fg_hex(green.frames.front()), "ffffff");
        EXPECT_EQ(fg_hex(green.frames.back()), "00c800");
    }
    {
        TerminalConfig config = host_config(10, 3);
        config.existing_color_handling = ExistingColorHandling::Always;
        Built b = must_build("middleout", {}, text, config);
        const Character& green = b.ch(b.ctx.terminal.input_ids[1]);
        // The input's own colour replaces the starting colour at once.
        EXPECT_EQ(hex_of(green.animation.current_visual->fg_code), "00c800");
        // There is no fade here: each frame of the scene already has the input colour.
        for (const Frame& f : green.animation.scenes.get("full")->frames)
            EXPECT_EQ(fg_hex(f), "00c800");
    }
}

TEST(Middleout, RefusesBadOptionsWithTheirMessages) {
    // Opens with the quote that closes the repeated value. The four bad directions differ from
    // valid ones only in case or a surrounding space, so the parser must neither fold case nor
    // trim.
    const std::string choice = "' (choose from 'vertical', 'horizontal')";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases;
    for (const std::string bad : {"Vertical", "HORIZONTAL", " vertical", "vertical "})
        cases.push_back({{"--expand-direction", bad},
                         "invalid value '" + bad +
                             "' for '--expand-direction <EXPAND_DIRECTION>': invalid choice: '" +
                             bad + choice});
    cases.push_back({{"--starting-color", "red"},
                     "invalid value 'red' for '--starting-color <STARTING_COLOR>': invalid color "
                     "value: 'red'"});
    cases.push_back({{"--full-movement-speed", "0"},
                     "invalid value '0' for '--full-movement-speed <FULL_MOVEMENT_SPEED>': 0 is "
                     "not a valid value. Argument must be a float > 0."});
    // The type check is fatal so that std::get is reached only when a message is there to read.
    for (const Case& c : cases) {
        auto built = build_with("middleout", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
