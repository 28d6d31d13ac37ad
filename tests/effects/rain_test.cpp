/*
 * Checks the rain effect from option parsing to its last frame. Each scenario builds the effect on
 * a small canvas through the shared harness, reaches the concrete type through rain_of, then
 * inspects the prepared characters or ticks the effect with next(). Random behaviour is pinned
 * down by a second generator that starts from the same seed or is left in the same state: it must
 * make the same draws in the same order as the effect, so a reordered or extra draw in the build
 * or the release step makes these checks fail.
 */
#include "effects/rain.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// The cast is to a reference, so a build that holds some other effect throws std::bad_cast here
// instead of handing back a null pointer. The result refers into `b` and must not outlive it.
Rain& rain_of(Built& b) {
    return dynamic_cast<Rain&>(*b.effect);
}

// The text in the bottom-left corner of the canvas.
TEST(RainOptions, DefaultsAndRefusals) {
    // parse_effect yields either a command or an error text, so the alternative is asserted before
    // std::get, which would throw on the wrong one.
    auto parsed = parse_effect("rain");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const RainConfig& config = std::get<EffectCommand>(parsed).config<RainConfig>();
    // Colours are compared as exact strings, so letter case counts: these defaults are upper case
    // while the gradient stops below are lower case.
    EXPECT_EQ(hexes(config.rain_colors),
              (std::vector<std::string>{"00315C", "004C8F", "0075DB", "3F91D9", "78B9F2", "9AC8F5",
                                        "B8D8F8", "E3EFFC"}));
    EXPECT_EQ(config.movement_speed, (FloatRange{0.33, 0.57}));
    EXPECT_EQ(config.rain_symbols, (std::vector<std::string>{"o", ".", ",", "*", "|"}));
    EXPECT_EQ(hexes(config.final_gradient_stops),
              (std::vector<std::string>{"488bff", "b2e7de", "57eaf7"}));
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Diagonal);
    EXPECT_EQ(config.movement_easing, Easing(EasingKind::InQuart));

    // Covers accepted edge values: a range whose two ends are equal, a list of one, and a symbol
    // that takes two bytes in UTF-8 but is still a single character.
    auto given = parse_effect(
        "rain", {"--movement-speed", "0.5-0.5", "--rain-colors", "0000ff", "--rain-symbols", "é"});
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(given));
    const RainConfig& changed = std::get<EffectCommand>(given).config<RainConfig>();
    EXPECT_EQ(changed.movement_speed, (FloatRange{0.5, 0.5}));
    EXPECT_EQ(hexes(changed.rain_colors), (std::vector<std::string>{"0000ff"}));
    EXPECT_EQ(changed.rain_symbols, (std::vector<std::string>{"é"}));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The ranges fail for three different reasons: the first runs downwards, the second starts at
    // zero and the third has no upper end. The messages are matched in full, including the
    // option's placeholder and the trailing dots on options that take a list.
    const Case refused[] = {
        {{"--movement-speed", "0.6-0.4"},
         "invalid value '0.6-0.4' for '--movement-speed <MOVEMENT_SPEED>': invalid range: "
         "'0.6-0.4'"},
        {{"--movement-speed", "0-0.5"},
         "invalid value '0-0.5' for '--movement-speed <MOVEMENT_SPEED>': invalid range: '0-0.5'"},
        {{"--movement-speed", "0.5"},
         "invalid value '0.5' for '--movement-speed <MOVEMENT_SPEED>': invalid range: '0.5'"},
        {{"--rain-symbols", "ab"},
         "invalid value 'ab' for '--rain-symbols <RAIN_SYMBOLS>...': invalid symbol: 'ab' "
         "argument must be a single character"},
        {{"--final-gradient-steps", "0"},
         "invalid value '0' for '--final-gradient-steps <FINAL_GRADIENT_STEPS>...': 0 is not a "
         "valid value. Argument must be an int > 0."},
        {{"--movement-easing", "wobbly"},
         "invalid value 'wobbly' for '--movement-easing <MOVEMENT_EASING>': invalid easing "
         "function: 'wobbly'"},
    };
    for (const Case& c : refused) {
        auto r = parse_effect("rain", c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.args[0];
        EXPECT_EQ(std::get<std::string>(r), c.message);
    }
    // An option given without a value must be refused too; only the refusal is checked here, not
    // its wording.
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_effect("rain", {"--rain-colors"})));
}

// Replays the build's random draws with a second generator and compares each character with what
// those draws predict. A change in the order or number of draws in the build shows up here even if
// the result still looks like rain.
TEST(Rain, BuildPreparesHiddenDropsOnTheTopRowWithSeededDraws) {
    const std::uint64_t seed = 11;
    Built b = must_build("rain", {}, "AB\nC D", corner_config(8, 5), seed);
    Rain& rain = rain_of(b);
    const RainConfig& config = rain.config();
    EXPECT_TRUE(rain.pending().empty());
    EXPECT_EQ(b.ctx.active.count, 0u);

    Rng reference = Rng::from_seed(seed);
    // The ordering call gets the reference generator, so the order and any use of the generator
    // follow the build's own path. Drops are prepared top row first, left to right: A, B, C, D.
    const std::vector<CharId> order =
        b.ctx.terminal.characters_in_order(reference, Terminal::CharacterSelection::input_only(),
                                           Terminal::CharacterOrder::top_to_bottom_left_to_right);
    ASSERT_EQ(order.size(), 4u);  // the plain space is no input character
    for (const CharId id : order) {
        // The draw order per character is colour, symbol, speed. Swapping two of them would give
        // every later character different values.
        const Color color = reference.choice(config.rain_colors);
        const std::string symbol = reference.choice(config.rain_symbols);
        // Maps a draw to the default speed range: 0.5 gives 0.33 + 0.5 x 0.24 = 0.45. The speed is
        // later compared for exact equality, so the arithmetic has to round just as the effect's
        // does.
        const double speed = 0.33 + reference.random() * (0.57 - 0.33);
        const Character& ch = b.ch(id);
        EXPECT_FALSE(ch.visible);
        // Rows count upwards from the bottom, so row 5 is the top of this 8 by 5 canvas. A drop
        // starts straight above its home and keeps its column.
        EXPECT_EQ(ch.motion.coord, (Coord{ch.input_coord.column, 5}));
        // Scene "0" is the single frame shown while falling; scene "1" is the fade that runs from
        // the drop's colour to its final colour and shows the character's own symbol at the end.
        const Scene& falling = *ch.animation.scenes.get("0");
        ASSERT_EQ(falling.frames.size(), 1u);
        EXPECT_EQ(falling.frames[0].visual->symbol, symbol);
        EXPECT_EQ(fg_hex(falling.frames[0]), hex_of(color));
        // The falling look is already in place after the build, so a drop shows it as soon as it
        // becomes visible.
        EXPECT_EQ(ch.animation.current_visual, falling.frames[0].visual);
        const Scene& landing = *ch.animation.scenes.get("1");
        ASSERT_EQ(landing.frames.size(), 8u);
        EXPECT_EQ(landing.frames[0].duration, 3);
        EXPECT_EQ(fg_hex(landing.frames.front()), hex_of(color));
        EXPECT_EQ(fg_hex(landing.frames.back()), hex_of(*rain.final_colors().at(id).fg));
        EXPECT_EQ(bg_hex(landing.frames.back()), std::nullopt);
        EXPECT_EQ(landing.frames.back().visual->symbol, ch.symbol);
        EXPECT_EQ(ch.motion.paths.get("0")->speed, speed);
    }
    // Equal next values mean both generators stand at the same point, which catches draws made
    // after the last character as well.
    EXPECT_EQ(b.ctx.rng.next_u64(), reference.next_u64()) << "the build drew more than it should";

    // Rows wait bottom first, each in column order.
    std::vector<std::vector<std::string>> rows;
    for (const auto& [row, ids] : rain.row_groups()) {
        rows.emplace_back();
        for (const CharId id : ids) rows.back().push_back(b.ch(id).symbol);
    }
    EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"C", "D"}, {"A", "B"}}));
}

TEST(Rain, LetsOneOrTwoDropsOfTheLowestRowGoPerTick) {
    const std::uint64_t seed = 4;
    Built b = must_build("rain", {}, "ABCDE\nFGHIJ", corner_config(10, 6), seed);
    // A twin built the same way holds the generator where the build left it.
    Built twin = must_build("rain", {}, "ABCDE\nFGHIJ", corner_config(10, 6), seed);
    Rain& rain = rain_of(b);
    // A copy is needed: the first tick takes this row out of row_groups, and the loop goes on
    // removing from its own list.
    std::vector<CharId> expected = rain.row_groups().begin()->second;
    std::vector<CharId> released;
    while (!expected.empty()) {
        // Mirrors one release step: first the number of drops, then one position per drop. When a
        // single drop is left and the count is 2, the loop ends after one, so no second position
        // is drawn and the generators stay in step.
        const std::int64_t count = twin.ctx.rng.randint(1, 2);
        for (std::int64_t i = 0; i < count && !expected.empty(); ++i) {
            // The position is drawn from what is still left, so the range shrinks with each
            // release: with five drops it is 0 to 4, then 0 to 3.
            const auto at = twin.ctx.rng.randrange(0, static_cast<std::int64_t>(expected.size()));
            released.push_back(expected[static_cast<std::size_t>(at)]);
            // Erasing keeps the order of the rest. Swapping with the last element would make later
            // positions pick other drops than the effect does.
            expected.erase(expected.begin() + at);
        }
        ASSERT_TRUE(b.next().has_value());
        EXPECT_EQ(rain.pending(), expected);
        // Checks all drops released so far, not just this tick's: they stay visible and active
        // while the rest of the row is still being let go.
        for (const CharId id : released) EXPECT_TRUE(b.ch(id).visible && b.ctx.active.contains(id));
        for (const CharId id : expected) EXPECT_FALSE(b.ch(id).visible);
        // The upper row waits until every drop of the lower one has gone.
        EXPECT_EQ(rain.row_groups().size(), 1u);
    }
    // The lower row is used up, so this tick moves the upper row out of row_groups and the map
    // becomes empty.
    ASSERT_TRUE(b.next().has_value());
    EXPECT_TRUE(rain.row_groups().empty());
}

// With one character per row, a tick releases one drop even when it draws a count of 2, because
// the next row is not touched in the same tick. Three rows therefore leave two groups after the
// first tick and one after the second.
TEST(Rain, OneCharacterRowsGoOneAtATimeAndEndHomeInFinalColours) {
    Built b = must_build("rain", {}, "A\nB\nC", corner_config(4, 8), 9);
    Rain& rain = rain_of(b);
    ASSERT_TRUE(b.next().has_value());
    EXPECT_EQ(b.ctx.active.count, 1u);
    EXPECT_EQ(rain.row_groups().size(), 2u);
    ASSERT_TRUE(b.next().has_value());
    EXPECT_EQ(rain.row_groups().size(), 1u);

    // Runs whatever remains after the two ticks above; at the end every character must be home,
    // visible and wearing its own symbol in its final colour.
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(b.ctx.active.count, 0u);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        EXPECT_EQ(ch.motion.coord, ch.input_coord);
        EXPECT_TRUE(ch.visible);
        EXPECT_EQ(ch.animation.current_visual->symbol, ch.symbol);
        EXPECT_EQ(hex_of(ch.animation.current_visual->fg_code),
                  hex_of(*rain.final_colors().at(id).fg));
    }
    // A finished effect keeps answering with no frame when it is asked again.
    EXPECT_FALSE(b.next().has_value());
}

TEST(Rain, DynamicHandlingFadesOnlyTheInputColours) {
    TerminalConfig config = corner_config(10, 4);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // "a" carries no colour and "b" only a background, 1;2;3, which is 010203 in hex.
    Built b = must_build("rain", {}, "a\x1b[48;2;1;2;3mb\x1b[0m", config);
    const auto ids = b.ctx.terminal.input_ids;
    ASSERT_EQ(ids.size(), 2u);
    const Scene& plain = *b.ch(ids[0]).animation.scenes.get("1");
    // With no input colour there is nothing to fade to, so the landing scene shrinks to one frame
    // without colours, which lasts 3 ticks like the frames of a full fade.
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0].duration, 3);
    EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
    EXPECT_EQ(bg_hex(plain.frames[0]), std::nullopt);
    const Scene& background = *b.ch(ids[1]).animation.scenes.get("1");
    // A background alone is enough for the full eight-frame fade, yet the last frame has no
    // foreground since the input gave none.
    ASSERT_EQ(background.frames.size(), 8u);
    EXPECT_EQ(fg_hex(background.frames.back()), std::nullopt);
    EXPECT_EQ(bg_hex(background.frames.back()), "010203");
}

TEST(Rain, AnEmptyListIsABuildError) {
    // The command line never gives an empty list; a record made in code can.
    using Cfg = RainConfig;
    // Each case empties one list and expects the message that names it. The build picks a symbol
    // and a colour from these lists for every character, and an empty list has nothing to pick.
    expect_build_errors<Rain, Cfg>(
        "rain",
        {
            {[](Cfg& c) { c.rain_symbols.clear(); }, "rain_symbols must hold at least one symbol."},
            {[](Cfg& c) { c.rain_colors.clear(); }, "rain_colors must hold at least one colour."},
        });
}

}  // namespace
}  // namespace rilk::fxtest
