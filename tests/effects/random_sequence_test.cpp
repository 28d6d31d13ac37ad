/*
 * Checks the random sequence effect, which reveals characters in shuffled order and fades each one
 * in where it stands. The scenarios cover how many characters appear per tick, the exact colours
 * of a fade, the reveal order for a given seed, input colours and refused options. The order check
 * relies on the shuffle being the only use of the generator, so it can be repeated from the seed
 * alone.
 */
#include "effects/random_sequence.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// Throws std::bad_cast if the build holds another effect; the reference lives only as long as `b`.
RandomSequence& effect_of(Built& b) {
    return dynamic_cast<RandomSequence&>(*b.effect);
}

// `count` characters, 100 to a row.
std::string block_of(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        // The break goes in front of characters 100, 200 and so on, never first or last: 285
        // characters give rows of 100, 100 and 85, and exactly 100 give one row with no trailing
        // newline.
        if (i > 0 && i % 100 == 0) text += '\n';
        text += 'x';
    }
    return text;
}

std::size_t visible_inputs(EngineCtx& ctx) {
    std::size_t n = 0;
    // Adds a bool to the count, so each visible character counts as 1.
    for (const CharId id : ctx.terminal.input_ids) n += ctx.terminal.character(id).visible;
    return n;
}

TEST(RandomSequence, RevealsPerTickByShareOfTheText) {
    struct Case {
        std::size_t characters;
        std::vector<std::string> args;
        std::int64_t per_tick;
    };
    // The share is speed times the number of characters, cut down to a whole number but at least
    // 1. The default speed is 0.007: one character gives 0.007 and is raised to 1, and 1000 give
    // 7. A speed above 1 may ask for more than the text holds, as 40 x 2.5 = 100 does.
    const Case cases[] = {
        {1, {}, 1},
        {285, {}, 1},  // 1.995 truncates to 1
        {286, {}, 2},  // 2.002
        {1000, {}, 7},
        {40, {"--speed", "1"}, 40},
        {40, {"--speed", "2.5"}, 100},
        // 2^63 - 1 per tick: the reveal loop must stop once nothing is left.
        {40, {"--speed", "inf"}, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        Built b =
            must_build("randomsequence", c.args, block_of(c.characters), host_config(120, 40));
        EXPECT_EQ(effect_of(b).reveal_per_tick(), c.per_tick) << c.characters;
        // Caps the step so that tick * step cannot overflow in the infinite case. The cap of 2^20
        // is still far above the largest text here, so the expected counts do not change.
        const auto step = static_cast<std::size_t>(std::min<std::int64_t>(c.per_tick, 1 << 20));
        for (std::size_t tick = 1; tick <= 3; ++tick) {
            ASSERT_TRUE(b.next().has_value());
            // The count grows by one step per tick and stops at the length of the text: 7, 14, 21
            // for 1000 characters, but 40, 40, 40 for 40 characters at speed 1.
            EXPECT_EQ(visible_inputs(b.ctx), std::min(c.characters, tick * step))
                << c.characters << " characters, tick " << tick;
        }
    }
}

TEST(RandomSequence, OneCharacterFadesFromBlackInEightFramesOfEightTicks) {
    // One stop: the final colour is ff0000; the fade steps red by floor(255 / 7) = 36.
    Built b =
        must_build("randomsequence", {"--final-gradient-stops", "ff0000"}, "X", host_config(5, 3));
    const Coord home = b.ch(b.ctx.terminal.input_ids[0]).input_coord;
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.frames.size(), 64u);
    // Six steps of 36 reach 216; the last entry is the stop itself, 255, not 7 x 36 = 252.
    const std::uint8_t reds[] = {0, 36, 72, 108, 144, 180, 216, 255};
    for (std::size_t tick = 0; tick < run.frames.size(); ++tick) {
        const auto cells = cells_of(run.frames[tick], 5, 3);
        const ssaver::Cell& cell = cell_at(cells, 5, 3, home);
        EXPECT_EQ(cell.ch, U'X');
        // The tick counts from 0 here, so ticks 0 to 7 show the first shade and ticks 56 to 63 the
        // last.
        EXPECT_EQ(cell.fg, (ssaver::Rgb{reds[tick / 8], 0, 0})) << "tick " << tick + 1;
    }
    EXPECT_FALSE(b.next().has_value());
}

TEST(RandomSequence, RevealsInReverseShuffleOrderAndDrawsNothingElse) {
    const std::string text = "ABCDEFGHIJ\nKLMNOPQRST";
    const std::uint64_t seed = 99;
    Built b = must_build("randomsequence", {}, text, host_config(20, 4), seed);
    // Passing the effect's own generator is harmless only because this order draws nothing; if it
    // did, the comparison of generators at the end would fail.
    std::vector<CharId> expected =
        b.ctx.terminal.characters_in_order(b.ctx.rng, Terminal::CharacterSelection::input_only(),
                                           Terminal::CharacterOrder::top_to_bottom_left_to_right);
    Rng::from_seed(seed).shuffle(expected);
    // The effect takes characters from the back of its shuffled list, so the last one shuffled
    // appears first.
    std::reverse(expected.begin(), expected.end());

    // Twenty characters at the default speed give 0.14, raised to one per tick, so each reveal can
    // be told apart from the next.
    EXPECT_EQ(reveal_order(b), expected);
    // The shuffle was the only draw: the generator stands where a fresh one does after it.
    Rng reference = Rng::from_seed(seed);
    std::vector<CharId> scratch = expected;
    // Only the length of this list matters: shuffling as many elements moves the generator on by
    // the same amount.
    reference.shuffle(scratch);
    EXPECT_EQ(b.ctx.rng.next_u64(), reference.next_u64());
}

TEST(RandomSequence, DynamicHandlingFadesToTheInputColoursOrToGrey) {
    TerminalConfig config = host_config(6, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // "a" has no colour, "b" a foreground only.
    Built b = must_build("randomsequence", {}, "a\x1b[38;2;0;200;0mb\x1b[0m", config);
    const Character& plain = b.ch(b.ctx.terminal.input_ids[0]);
    const Character& green = b.ch(b.ctx.terminal.input_ids[1]);
    const Scene& plain_scene = *plain.animation.scenes.get("0");
    const Scene& green_scene = *green.animation.scenes.get("0");
    // Without an input colour the fade has eight frames from black to grey 808080, then a ninth
    // without colour that leaves the character in the terminal's default. A coloured character
    // needs no such extra frame, as its fade ends on its own colour.
    ASSERT_EQ(plain_scene.frames.size(), 9u);
    ASSERT_EQ(green_scene.frames.size(), 8u);
    EXPECT_EQ(fg_hex(plain_scene.frames[0]), "000000");
    EXPECT_EQ(fg_hex(plain_scene.frames[7]), "808080");
    EXPECT_EQ(fg_hex(plain_scene.frames[8]), std::nullopt);
    EXPECT_EQ(fg_hex(green_scene.frames[7]), "00c800");
}

TEST(RandomSequence, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--speed", "0"},
         "invalid value '0' for '--speed <SPEED>': 0 is not a valid value. Argument must be a "
         "float > 0."},
        {{"--final-gradient-steps", "0"},
         "invalid value '0' for '--final-gradient-steps <FINAL_GRADIENT_STEPS>...': 0 is not a "
         "valid value. Argument must be an int > 0."},
        {{"--final-gradient-stops", "zz"},
         "invalid value 'zz' for '--final-gradient-stops <FINAL_GRADIENT_STOPS>...': invalid "
         "color value: 'zz'"},
        {{"--final-gradient-direction", "up"},
         "invalid value 'up' for '--final-gradient-direction <FINAL_GRADIENT_DIRECTION>': "
         "invalid gradient direction: 'up'"},
        // Taken by the parser, refused by the first frame of the build.
        {{"--final-gradient-frames", "0"}, "Frame duration must be at least 1. Received: 0"},
        {{"--final-gradient-frames", "-3"}, "Frame duration must be at least 1. Received: -3"},
    };
    for (const Case& c : cases) {
        // build_with returns one kind of error text for both stages, so options the parser refuses
        // and values the build refuses are checked alike.
        auto built = build_with("randomsequence", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
