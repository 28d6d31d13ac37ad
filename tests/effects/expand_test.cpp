/*
 * Checks the expand effect, which starts the characters together on the centre of the canvas and
 * moves them home while their colour fades to its final value. The tests look at the build for
 * starting positions and scenes, then step through the ticks and follow layer, position and visual
 * to the end. The scene named "0" holds a character's fade, and its frames depend on the input's
 * colours and the handling chosen for them. Refused options come back from build_with as a message
 * in place of a built effect.
 */
#include "effects/expand.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

TEST(Expand, EveryCharacterStartsOnTheCanvasCentre) {
    struct Case {
        std::uint32_t cols, rows;
        std::string text;
        Coord centre;
    };
    // The expected centre is (n + 1) / 2 in whole numbers: 80 columns give 40, 81 give 41 and 1
    // gives 1.
    const Case cases[] = {
        {80, 24, "AB\nCD", {40, 12}},
        {81, 25, "AB\nCD", {41, 13}},
        {1, 1, "X", {1, 1}},
    };
    for (const Case& c : cases) {
        Built b = must_build("expand", {}, c.text, host_config(c.cols, c.rows));
        for (const CharId id : b.ctx.terminal.input_ids) {
            EXPECT_EQ(b.ch(id).motion.coord, c.centre) << c.cols << "x" << c.rows;
            EXPECT_EQ(b.ch(id).layer, 1);
            EXPECT_TRUE(b.ctx.active.contains(id));
        }
    }
}

TEST(Expand, FirstFrameShowsTheHighestIdStillOnTheCentre) {
    Built b = must_build("expand", {}, "ABCDEFGHIJ\nKLMNOPQRST\nUVWXYZabcd", host_config(40, 9));
    const Coord centre = b.ctx.terminal.canvas.center;
    const auto frame = b.next();
    ASSERT_TRUE(frame);
    // Characters that share a cell cover each other, and the one with the highest id has to show.
    // The first tick may already have moved some away, so the search uses the positions after
    // next() and not simply the last id.
    CharId top = 0;
    bool any = false;
    for (const CharId id : b.ctx.terminal.input_ids)
        if (b.ch(id).motion.coord == centre) {
            top = id;  // ids ascend
            any = true;
        }
    ASSERT_TRUE(any);
    const auto cells = cells_of(*frame, 40, 9);
    EXPECT_EQ(cell_at(cells, 40, 9, centre).ch, first_code_point(b.ch(top).symbol));
}

TEST(Expand, MoversRideLayerOneAndArriveInTheirFinalColour) {
    Built b = must_build("expand", {}, "ABCDEFGH\nIJKLMNOP", host_config(20, 6));
    const auto& expand = dynamic_cast<Expand&>(*b.effect);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Scene& scene = *b.ch(id).animation.scenes.get("0");
        // Ten steps from 8a008a to the character's own colour make eleven frames.
        ASSERT_EQ(scene.frames.size(), 11u);
        EXPECT_EQ(fg_hex(scene.frames.front()), "8a008a");
        EXPECT_EQ(fg_hex(scene.frames.back()), hex_of(*expand.final_colors().at(id).fg));
    }
    std::size_t ticks = 0;
    while (b.next()) {
        ++ticks;
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            // A character without an active path has arrived. From then on it must rest at home,
            // on layer 0 and on its scene's last frame, so the fade has to be complete on arrival,
            // however short or long the way was.
            const bool arrived = !ch.motion.active_path;
            EXPECT_EQ(ch.layer, arrived ? 0 : 1) << "tick " << ticks << ", id " << id;
            if (arrived) {
                EXPECT_EQ(ch.motion.coord, ch.input_coord);
                const Scene& scene = *ch.animation.scenes.get("0");
                EXPECT_EQ(ch.animation.current_visual, scene.frames.back().visual);
            }
        }
    }
    // A run of a single tick or none would leave the checks in the loop with next to nothing to
    // examine.
    EXPECT_GT(ticks, 1u);
    EXPECT_FALSE(b.next().has_value());
}

// Dynamic handling fades towards the input's colours and leaves a missing channel empty. Always
// handling holds the input colour throughout, so there the test checks each frame and not just the
// last.
TEST(Expand, DynamicAndAlwaysHandlingKeepTheInputColours) {
    // "a" without colour, "b" with a background only, "c" with a foreground only.
    const std::string text = "a\x1b[44mb\x1b[0m\x1b[38;2;0;200;0mc\x1b[0m";
    {
        TerminalConfig config = host_config(10, 3);
        config.existing_color_handling = ExistingColorHandling::Dynamic;
        Built b = must_build("expand", {}, text, config);
        const auto ids = b.ctx.terminal.input_ids;
        const Scene& plain = *b.ch(ids[0]).animation.scenes.get("0");
        ASSERT_EQ(plain.frames.size(), 1u);
        EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
        EXPECT_EQ(bg_hex(plain.frames[0]), std::nullopt);
        const Scene& bg_only = *b.ch(ids[1]).animation.scenes.get("0");
        ASSERT_EQ(bg_only.frames.size(), 11u);
        EXPECT_EQ(fg_hex(bg_only.frames.back()), std::nullopt);
        EXPECT_EQ(bg_hex(bg_only.frames.front()), "8a008a");
        // Code 44 names a palette colour, and its RGB value depends on the palette, so just its
        // presence is checked.
        EXPECT_TRUE(bg_hex(bg_only.frames.back()).has_value());
        const Scene& fg_only = *b.ch(ids[2]).animation.scenes.get("0");
        EXPECT_EQ(fg_hex(fg_only.frames.back()), "00c800");
    }
    {
        TerminalConfig config = host_config(10, 3);
        config.existing_color_handling = ExistingColorHandling::Always;
        Built b = must_build("expand", {}, text, config);
        const auto ids = b.ctx.terminal.input_ids;
        for (const Frame& f : b.ch(ids[0]).animation.scenes.get("0")->frames)
            EXPECT_EQ(fg_hex(f), std::nullopt);
        for (const Frame& f : b.ch(ids[2]).animation.scenes.get("0")->frames)
            EXPECT_EQ(fg_hex(f), "00c800");
    }
}

TEST(Expand, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The equals sign ties -2 to its option; as a separate argument, its leading minus could be
    // taken for an option of its own.
    const Case cases[] = {
        {{"--movement-speed", "0"},
         "invalid value '0' for '--movement-speed <MOVEMENT_SPEED>': 0 is not a valid value. "
         "Argument must be a float > 0."},
        {{"--expand-easing", "wobbly"},
         "invalid value 'wobbly' for '--expand-easing <EXPAND_EASING>': invalid easing function: "
         "'wobbly'"},
        {{"--final-gradient-steps=-2"},
         "invalid value '-2' for '--final-gradient-steps <FINAL_GRADIENT_STEPS>...': -2 is not a "
         "valid value. Argument must be an int > 0."},
    };
    for (const Case& c : cases) {
        auto built = build_with("expand", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
