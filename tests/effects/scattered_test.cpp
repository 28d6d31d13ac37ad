/*
 * Checks the scattered effect, which places characters at random spots, holds them there and then
 * moves them home while they change colour. Start positions are compared with a second generator
 * on the same seed, so the number and order of draws are part of what is fixed here. Other
 * scenarios cover canvases too small to scatter on, the length of the hold, layers, input colours
 * and refused options.
 */
#include "effects/scattered.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

TEST(Scattered, OneColumnOrOneRowStartsEverythingAtTheCornerWithoutDrawing) {
    struct Case {
        std::uint32_t cols, rows;
        std::string text;
    };
    // A canvas one cell wide or one cell high is enough for the special case: on the 10 by 1
    // canvas all five letters start in column 1, although ten columns are free.
    const Case cases[] = {{1, 5, "A\nB\nC"}, {10, 1, "ABCDE"}, {1, 1, "X"}};
    for (const Case& c : cases) {
        const std::uint64_t seed = 5;
        Built b = must_build("scattered", {}, c.text, host_config(c.cols, c.rows), seed);
        for (const CharId id : b.ctx.terminal.input_ids)
            EXPECT_EQ(b.ch(id).motion.coord, (Coord{1, 1})) << c.cols << "x" << c.rows;
        // A fresh generator with the same seed gives the same next value only if the build has
        // drawn nothing.
        EXPECT_EQ(b.ctx.rng.next_u64(), Rng::from_seed(seed).next_u64())
            << c.cols << "x" << c.rows << ": the build drew";
    }
}

TEST(Scattered, StartsAreAColumnThenARowPerCharacterInReadingOrder) {
    const std::uint64_t seed = 31;
    Built b = must_build("scattered", {}, "ABC\nDEF", host_config(30, 10), seed);
    Rng reference = Rng::from_seed(seed);
    const Canvas& canvas = b.ctx.terminal.canvas;
    const std::vector<CharId> order =
        b.ctx.terminal.characters_in_order(reference, Terminal::CharacterSelection::input_only(),
                                           Terminal::CharacterOrder::top_to_bottom_left_to_right);
    for (const CharId id : order) {
        // The column is drawn before the row, for one character after another; swapping the two
        // would change every start position.
        const std::int64_t column = canvas.random_column(reference, false);
        const std::int64_t row = canvas.random_row(reference, false);
        EXPECT_EQ(b.ch(id).motion.coord, (Coord{column, row})) << "id " << id;
        // Characters wait on layer 1 and drop to layer 0 once they are home, as the next scenario
        // checks.
        EXPECT_EQ(b.ch(id).layer, 1);
    }
}

TEST(Scattered, HoldsTwentyFiveFramesThenMovesHomeInItsColours) {
    Built b = must_build("scattered", {}, "ABCDEF\nGHIJKL", host_config(30, 10), 3);
    // Kept for the last check of this scenario, which makes sure that the text did not simply
    // start at home.
    const std::vector<Coord> starts = current_coords(b.ctx);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Scene& scene = *b.ch(id).animation.scenes.get("0");
        ASSERT_EQ(scene.frames.size(), 11u);
        EXPECT_EQ(scene.frames[0].duration, 9);
        EXPECT_EQ(fg_hex(scene.frames.front()), "ff9048");
        EXPECT_EQ(b.ch(id).animation.current_visual, scene.frames.front().visual);
    }
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    // Guards the indexing below: frame 25 has to exist before it is read.
    ASSERT_GT(run.frames.size(), 26u);
    // Frames 0 to 24 are the 25 identical ones; index 25 is the first on which something has
    // moved.
    for (std::size_t i = 1; i < 25; ++i) EXPECT_EQ(run.frames[i], run.frames[0]) << "frame " << i;
    EXPECT_NE(run.frames[25], run.frames[0]);
    for (const CharId id : b.ctx.terminal.input_ids) {
        EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
        EXPECT_EQ(b.ch(id).layer, 0);
    }
    EXPECT_NE(starts, current_coords(b.ctx));
}

TEST(Scattered, DynamicHandlingShowsTheInputColoursInOneFrame) {
    TerminalConfig config = host_config(10, 4);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("scattered", {}, "a\x1b[38;2;0;200;0;48;2;1;2;3mb\x1b[0m", config);
    const auto ids = b.ctx.terminal.input_ids;
    const Scene& plain = *b.ch(ids[0]).animation.scenes.get("0");
    const Scene& coloured = *b.ch(ids[1]).animation.scenes.get("0");
    // With input colours in charge there is no gradient to run through, so one frame carries
    // whatever the input had: nothing for "a", foreground and background for "b".
    ASSERT_EQ(plain.frames.size(), 1u);
    ASSERT_EQ(coloured.frames.size(), 1u);
    EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
    EXPECT_EQ(fg_hex(coloured.frames[0]), "00c800");
    EXPECT_EQ(bg_hex(coloured.frames[0]), "010203");
}

TEST(Scattered, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The zero frame count passes the parser and is refused by the build. A separate "-1" is not
    // accepted as the option's value, hence the message about a missing one, while "=nan" ties the
    // value to the option and so reaches the number check.
    const Case cases[] = {
        {{"--final-gradient-frames", "0"}, "Frame duration must be at least 1. Received: 0"},
        {{"--movement-easing", "IN_OUT_BACKWARDS"},
         "invalid value 'IN_OUT_BACKWARDS' for '--movement-easing <MOVEMENT_EASING>': invalid "
         "easing function: 'IN_OUT_BACKWARDS'"},
        {{"--movement-speed", "-1"},
         "a value is required for '--movement-speed <MOVEMENT_SPEED>' but none was supplied"},
        {{"--movement-speed=nan"},
         "invalid value 'nan' for '--movement-speed <MOVEMENT_SPEED>': NaN is not a valid value. "
         "Argument must be a float > 0."},
    };
    for (const Case& c : cases) {
        auto built = build_with("scattered", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
