/*
 * Runs the "waves" effect on small canvases where the text fills most or all of the cells, so tick
 * counts and visible columns can be worked out by hand. Each character has two scenes that play
 * one after the other, the wave and then the fade into its final colour. Groups of characters wait
 * in a queue and one is released per tick, in the order the wave direction gives. The tests check
 * the scenes after the build, the release order and total length while stepping, and the cells of
 * the last frame.
 */
#include "effects/waves.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

Waves& effect_of(Built& b) {
    return dynamic_cast<Waves&>(*b.effect);
}

// Scene "0" is the wave, "1" the fade.
const Scene& scene(Built& b, CharId id, const char* name) {
    // A null scene becomes an exception that names it, which GoogleTest reports as a failure of
    // the running test, so callers can use the reference without a check.
    const Scene* s = b.ch(id).animation.scenes.get(name);
    if (s == nullptr) throw std::runtime_error(std::string("no scene ") + name);
    return *s;
}

TEST(Waves, DefaultsWaveEachColumnInTurnAndFadeIntoTheFinalGradient) {
    Built b = must_build("waves", {}, "ABC\nDEF", host_config(3, 2));
    const auto& ids = b.ctx.terminal.input_ids;
    for (const CharId id : ids) {
        const Scene& wave = scene(b, id, "0");
        // Seven waves of 25 frames make 175 frames, and 350 ticks over them is 2 a frame. The fade
        // has 13 frames in 130 ticks, 10 each.
        EXPECT_EQ(wave.frames.size(), 7u * 25u);
        EXPECT_EQ(wave.total_ticks, 350u);
        EXPECT_EQ(wave.easing, Easing(EasingKind::InOutSine));
        const Scene& fade = scene(b, id, "1");
        EXPECT_EQ(fade.frames.size(), 13u);
        EXPECT_EQ(fade.total_ticks, 130u);
        // Characters stay hidden until their group is released, so a column that has not had its
        // turn shows nothing.
        EXPECT_FALSE(b.ch(id).visible);
        // The fade starts on the wave's last colour.
        EXPECT_EQ(fg_hex(fade.frames[0]), "f0ff65");
    }
    EXPECT_EQ(b.ctx.active.count, 0u);
    ASSERT_EQ(effect_of(b).pending_group_count(), 3u);

    // One column a tick, left to right.
    for (std::int64_t tick = 1; tick <= 3; ++tick) {
        ASSERT_TRUE(b.next().has_value());
        // The canvas is exactly as wide as the text, so home columns are 1 to 3 and match the tick
        // that releases them.
        for (const CharId id : ids)
            EXPECT_EQ(b.ch(id).visible, b.ch(id).input_coord.column <= tick) << tick;
    }
    const Frames rest = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(rest.finished);
    // The third column is released in tick 3 and plays 350 + 130 ticks from there.
    const std::size_t total = 3 + rest.frames.size();
    // The release tick is also the first of the third column's 480 scene ticks, hence the minus
    // one: 3 + 480 - 1 = 482.
    EXPECT_EQ(total, 3u + 480u - 1u);

    const WavesConfig& config = effect_of(b).config();
    // The gradient is made again from the effect's own options, so the last frame is checked
    // against colours computed apart from the run.
    InputResult<FinalGradient> final =
        make_final_gradient(b.ctx, config.final_gradient_stops, config.final_gradient_steps,
                            config.final_gradient_direction);
    ASSERT_TRUE(final.ok());
    const auto cells = cells_of(rest.frames.back(), 3, 2);
    for (const CharId id : ids) {
        const Character& ch = b.ch(id);
        const ssaver::Cell& cell = cell_at(cells, 3, 2, ch.input_coord);
        EXPECT_EQ(cell.ch, first_code_point(ch.symbol));
        EXPECT_EQ(cell.fg, rgb_of(*final.value().color_at(ch.input_coord)));
    }
}

TEST(Waves, TheSmallestWaveIsOneFrameOfTheWaveLength) {
    // One wave of one symbol and one colour leaves a single frame, which lasts the wave length of
    // 5 ticks. Two gradient steps between red and green give three fade frames, both end colours
    // included.
    Built b = must_build("waves",
                         {"--wave-count", "1", "--wave-symbols", "*", "--wave-gradient-stops",
                          "ff0000", "--wave-gradient-steps", "1", "--wave-length", "5",
                          "--final-gradient-stops", "00ff00", "--final-gradient-steps", "2"},
                         "AB", host_config(2, 1));
    const CharId id = b.ctx.terminal.input_ids[0];
    const Scene& wave = scene(b, id, "0");
    ASSERT_EQ(wave.frames.size(), 1u);
    EXPECT_EQ(wave.total_ticks, 5u);
    const Scene& fade = scene(b, id, "1");
    ASSERT_EQ(fade.frames.size(), 3u);
    EXPECT_EQ(fg_hex(fade.frames[0]), "ff0000");
    EXPECT_EQ(fg_hex(fade.frames[2]), "00ff00");
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    // Second column released in tick 2: 5 wave ticks, then 3 fade frames of 10.
    EXPECT_EQ(run.frames.size(), 2u + 5u + 30u - 1u);
    // The first frame already shows the wave symbol in place of "A", since the first column is
    // released in tick 1.
    const auto cells = cells_of(run.frames[0], 2, 1);
    EXPECT_EQ(cell_at(cells, 2, 1, b.ch(id).input_coord).ch, U'*');
}

TEST(Waves, DirectionsOrderTheGroups) {
    struct Case {
        std::string direction;
        std::vector<std::string> first;  // the symbols shown after the first tick
    };
    const Case cases[] = {
        {"column_left_to_right", {"A", "D"}},
        {"column_right_to_left", {"C", "F"}},
        {"row_top_to_bottom", {"A", "B", "C"}},
        {"row_bottom_to_top", {"D", "E", "F"}},
    };
    for (const Case& c : cases) {
        Built b =
            must_build("waves", {"--wave-direction", c.direction}, "ABC\nDEF", host_config(3, 2));
        ASSERT_TRUE(b.next().has_value());
        std::vector<std::string> shown;
        // Symbols are collected in input order, not in release order, so the expected lists read
        // like the text even when the wave runs right to left.
        for (const CharId id : b.ctx.terminal.input_ids)
            if (b.ch(id).visible) shown.push_back(b.ch(id).symbol);
        EXPECT_EQ(shown, c.first) << c.direction;
    }
}

TEST(Waves, DynamicHandlingFadesIntoTheInputColours) {
    TerminalConfig config = host_config(4, 1);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b =
        must_build("waves", {}, "a\x1b[48;2;200;0;0mb\x1b[0m\x1b[38;2;0;200;0mc\x1b[0m", config);
    const auto& ids = b.ctx.terminal.input_ids;
    const Scene& plain = scene(b, ids[0], "1");
    // With no input colour there is nothing to fade into, so the fade shrinks to one frame without
    // a foreground that is held for 10 ticks.
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0].duration, 10);
    EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
    // Background only: the 13 colours of the fade, then the plain background once more.
    const Scene& red = scene(b, ids[1], "1");
    ASSERT_EQ(red.frames.size(), 14u);
    EXPECT_EQ(bg_hex(red.frames[12]), "c80000");
    EXPECT_EQ(fg_hex(red.frames[13]), std::nullopt);
    EXPECT_EQ(bg_hex(red.frames[13]), "c80000");
    const Scene& green = scene(b, ids[2], "1");
    ASSERT_EQ(green.frames.size(), 13u);
    // An input foreground is the end of the fade itself, so no extra frame follows the 13 as it
    // does for the character with only a background.
    EXPECT_EQ(fg_hex(green.frames.back()), "00c800");
    EXPECT_EQ(bg_hex(green.frames.back()), std::nullopt);
}

TEST(Waves, WaveDirectionTakesSixNamesExactly) {
    struct Case {
        std::string text;
        std::optional<CharacterGroup> group;
    };
    // Matching is exact: neither case nor a leading space is forgiven. The diagonal is refused
    // here, although the group type has diagonal members that other options accept.
    const Case cases[] = {
        {"column_left_to_right", CharacterGroup::column_left_to_right},
        {"column_right_to_left", CharacterGroup::column_right_to_left},
        {"row_top_to_bottom", CharacterGroup::row_top_to_bottom},
        {"row_bottom_to_top", CharacterGroup::row_bottom_to_top},
        {"center_to_outside", CharacterGroup::center_to_outside},
        {"outside_to_center", CharacterGroup::outside_to_center},
        {"diagonal_bottom_left_to_top_right", std::nullopt},
        {"COLUMN_LEFT_TO_RIGHT", std::nullopt},
        {" row_top_to_bottom", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const Parsed<CharacterGroup> parsed = parse_wave_direction(c.text);
        EXPECT_EQ(parsed.value, c.group) << c.text;
        if (!c.group) {
            // The message quotes the text as given, so the empty string appears as two adjacent
            // quotes.
            EXPECT_EQ(parsed.message, "invalid wave direction: '" + c.text + "'");
        }
    }
}

TEST(Waves, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each message is compared whole, including the option's value name; the three dots after
    // WAVE_SYMBOLS belong to the option's text.
    const Case cases[] = {
        {{"--wave-direction", "diagonal_top_left_to_bottom_right"},
         "invalid value 'diagonal_top_left_to_bottom_right' for '--wave-direction "
         "<WAVE_DIRECTION>': invalid wave direction: 'diagonal_top_left_to_bottom_right'"},
        {{"--wave-count", "0"},
         "invalid value '0' for '--wave-count <WAVE_COUNT>': 0 is not a valid value. Argument "
         "must be an int > 0."},
        {{"--wave-easing", "wobbly"},
         "invalid value 'wobbly' for '--wave-easing <WAVE_EASING>': invalid easing function: "
         "'wobbly'"},
        {{"--wave-symbols", "ab"},
         "invalid value 'ab' for '--wave-symbols <WAVE_SYMBOLS>...': invalid symbol: 'ab' "
         "argument must be a single character"},
    };
    for (const Case& c : cases) {
        auto built = build_with("waves", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

// Frames are made once for characters that look alike; one symbol in other final colours, or
// with input colours that its scenes keep, must still get frames of its own.
TEST(Waves, CharactersOfOneSymbolKeepTheirOwnColours) {
    // Eight equal symbols spread over the gradient. They share the wave's first colour but must
    // each fade into their own final one.
    Built b = must_build("waves", {}, "AAAA\nAAAA", host_config(4, 2));
    std::set<std::string> finals;
    for (const CharId id : b.ctx.terminal.input_ids) {
        const std::string own = hex_of(*effect_of(b).final_colors().at(id).fg);
        finals.insert(own);
        EXPECT_EQ(fg_hex(scene(b, id, "0").frames.front()), "f0ff65");
        EXPECT_EQ(fg_hex(scene(b, id, "1").frames.back()), own);
    }
    // At least three different final colours are needed; if all were equal, frames shared between
    // characters would pass unnoticed.
    EXPECT_GT(finals.size(), 2u);

    TerminalConfig always = host_config(3, 1);
    always.existing_color_handling = ExistingColorHandling::Always;
    Built kept = must_build("waves", {}, "a\x1b[38;2;200;0;0ma\x1b[0ma", always);
    // The middle "a" keeps its input colour 200, 0, 0 in both scenes, while its neighbours with
    // the same symbol have no foreground in any frame.
    const std::optional<std::string> expected[] = {std::nullopt, "c80000", std::nullopt};
    for (std::size_t i = 0; i < 3; ++i)
        for (const char* name : {"0", "1"})
            for (const Frame& frame : scene(kept, kept.ctx.terminal.input_ids[i], name).frames)
                ASSERT_EQ(fg_hex(frame), expected[i]) << i << " " << name;
}

}  // namespace
}  // namespace rilk::fxtest
