/*
 * Checks the slide effect by building it through the harness on a small fixed text and comparing
 * its state with tables worked out by hand. The build decides where the characters wait and in
 * which order the groups release them; next() then shows and moves them tick by tick. Release
 * orders are therefore read straight after the build, before a tick can change them. Colour
 * scenes, option defaults and refusal messages are checked on builds of their own.
 */
#include "effects/slide.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// A reference cast throws std::bad_cast if the built effect is not a Slide, so a wrong effect name
// fails at once.
Slide& effect_of(Built& b) {
    return dynamic_cast<Slide&>(*b.effect);
}

// "AB" over "CD" in the bottom-left corner of a 5 x 3 canvas: A (1,2) B (2,2) C (1,1) D (2,1).
TerminalConfig corner_config() {
    TerminalConfig config = host_config(5, 3);
    config.anchor_canvas = Anchor::SW;
    config.anchor_text = Anchor::SW;
    return config;
}
constexpr std::string_view kSquare = "AB\nCD";

// Joins the symbols in the order the group stores them, so a wrong release order shows up as a
// different string.
std::string symbols(Built& b, const Slide::Group& group) {
    std::string out;
    for (const CharId id : group) out += b.ch(id).symbol;
    return out;
}

TEST(Slide, StartPointsAndReleaseOrdersFollowTheCanvasEdges) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> orders;  // pending groups in release order
        std::map<char, Coord> starts;     // where each character waits
    };
    // Waiting points lie one cell outside the canvas: column 0 or 6 for rows, row 0 or 4 for
    // columns. Diagonal starts keep column - row, so A at (1,2) waits at (1 - 2, 0) = (-1,0), or
    // reversed at (1 + 2, 4) = (3,4). In a row the character with the longest way home goes first;
    // in columns and diagonals the one nearest the starting edge does. With --merge, neighbouring
    // groups come from opposite sides.
    const Case cases[] = {
        {{"--grouping", "row"},
         {"BA", "DC"},
         {{'A', {0, 2}}, {'B', {0, 2}}, {'C', {0, 1}}, {'D', {0, 1}}}},
        {{"--grouping", "row", "--reverse-direction"},
         {"AB", "CD"},
         {{'A', {6, 2}}, {'B', {6, 2}}, {'C', {6, 1}}, {'D', {6, 1}}}},
        {{"--grouping", "row", "--merge", "--reverse-direction"},
         {"AB", "DC"},
         {{'A', {6, 2}}, {'B', {6, 2}}, {'C', {0, 1}}, {'D', {0, 1}}}},
        {{"--grouping", "column"},
         {"AC", "BD"},
         {{'A', {1, 4}}, {'B', {2, 4}}, {'C', {1, 4}}, {'D', {2, 4}}}},
        {{"--grouping", "column", "--reverse-direction"},
         {"CA", "DB"},
         {{'A', {1, 0}}, {'B', {2, 0}}, {'C', {1, 0}}, {'D', {2, 0}}}},
        {{"--grouping", "column", "--merge"},
         {"CA", "BD"},
         {{'A', {1, 0}}, {'B', {2, 4}}, {'C', {1, 0}}, {'D', {2, 4}}}},
        // Diagonals of equal column - row: A (-1), C and B (0), D (1), each on its own line.
        {{"--grouping", "diagonal"},
         {"A", "CB", "D"},
         {{'A', {-1, 0}}, {'B', {0, 0}}, {'C', {0, 0}}, {'D', {1, 0}}}},
        {{"--grouping", "diagonal", "--reverse-direction"},
         {"A", "BC", "D"},
         {{'A', {3, 4}}, {'B', {4, 4}}, {'C', {4, 4}}, {'D', {5, 4}}}},
        {{"--grouping", "diagonal", "--merge"},
         {"A", "CB", "D"},
         {{'A', {3, 4}}, {'B', {0, 0}}, {'C', {0, 0}}, {'D', {5, 4}}}},
    };
    for (const Case& c : cases) {
        std::string where;
        for (const auto& a : c.args) where += a + " ";
        Built b = must_build("slide", c.args, kSquare, corner_config());
        std::vector<std::string> orders;
        for (const auto& group : effect_of(b).pending_groups()) orders.push_back(symbols(b, group));
        EXPECT_EQ(orders, c.orders) << where;
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            EXPECT_EQ(ch.motion.coord, c.starts.at(ch.symbol[0])) << where << ch.symbol;
            EXPECT_FALSE(ch.visible);
        }
    }
}

TEST(Slide, GroupsStartGapPlusOneTicksApartAndSendOneCharacterPerTick) {
    struct Case {
        std::string gap;
        std::map<char, std::size_t> shown_on;
    };
    // Rows are the default grouping, so the groups are BA and DC. Counting groups from 0, group n
    // starts on tick (n + 1) x (gap + 1): 3 and 6 for gap 2, 1 and 2 for gap 0. The second
    // character of a group follows one tick after the first.
    const Case cases[] = {
        {"2", {{'B', 3}, {'A', 4}, {'D', 6}, {'C', 7}}},
        // Group 1 starts on tick 2, while group 0 still sends.
        {"0", {{'B', 1}, {'A', 2}, {'D', 2}, {'C', 3}}},
    };
    for (const Case& c : cases) {
        Built b = must_build("slide", {"--gap", c.gap}, kSquare, corner_config());
        std::map<char, std::size_t> shown_on;
        std::size_t tick = 0;
        std::string last;
        while (auto frame = b.next()) {
            ++tick;
            last = *frame;
            // Released characters are still visible on later ticks; the count() test keeps the
            // first tick from being overwritten.
            for (const CharId id : b.ctx.terminal.input_ids)
                if (b.ch(id).visible && !shown_on.count(b.ch(id).symbol[0]))
                    shown_on[b.ch(id).symbol[0]] = tick;
            // The first release comes on tick 3 here, yet tick 1 must still yield a frame, made of
            // nothing but spaces and line breaks.
            if (tick == 1 && c.gap == "2") {
                EXPECT_EQ(plain_text(*frame).find_first_not_of(" \n"), std::string::npos);
            }
        }
        EXPECT_EQ(shown_on, c.shown_on) << "gap " << c.gap;
        EXPECT_TRUE(effect_of(b).releasing_groups().empty());

        // Home, in the final colour (the map over the 2 x 2 text: top row first stop).
        const auto cells = cells_of(last, 5, 3);
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            EXPECT_EQ(ch.motion.coord, ch.input_coord);
            EXPECT_EQ(cell_at(cells, 5, 3, ch.input_coord).ch, first_code_point(ch.symbol));
        }
        EXPECT_FALSE(b.next().has_value());
    }
}

TEST(Slide, FadesFromTheFirstStopToTheFinalColourOrHoldsTheInputColours) {
    Built b =
        must_build("slide", {"--final-gradient-stops", "000000", "ff0000"}, "A", corner_config());
    const Scene& scene = *b.ch(b.ctx.terminal.input_ids[0]).animation.scenes.get("0");
    // Two stops joined by ten steps give 11 colours, both ends included. The text's only character
    // has the last stop as its final colour, so its fade runs all the way from black to red.
    ASSERT_EQ(scene.frames.size(), 11u);
    EXPECT_EQ(scene.frames.front().visual->colors->fg->rgb, (Rgb{0, 0, 0}));
    EXPECT_EQ(scene.frames.back().visual->colors->fg->rgb, (Rgb{255, 0, 0}));
    EXPECT_EQ(scene.frames.back().duration, 6);
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(cell_at(cells_of(run.frames.back(), 5, 3), 5, 3, {1, 1}).fg,
              (ssaver::Rgb{255, 0, 0}));

    // With Dynamic handling the scene is one frame in the input's own look instead of a fade.
    TerminalConfig config = corner_config();
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built dyn = must_build("slide", {}, "a\x1b[38;2;0;200;0mb", config);
    for (const CharId id : dyn.ctx.terminal.input_ids) {
        const Scene& one = *dyn.ch(id).animation.scenes.get("0");
        ASSERT_EQ(one.frames.size(), 1u);
        const bool green = dyn.ch(id).symbol == "b";
        // The colours may be unset, so they are tested before fg is read. The uncoloured 'a' must
        // have no foreground at all.
        EXPECT_EQ(one.frames[0].visual->colors && one.frames[0].visual->colors->fg, green);
    }
}

TEST(Slide, ReadsItsDefaultsAndRefusesBadValues) {
    auto parsed = parse_effect("slide");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const SlideConfig& config = std::get<EffectCommand>(parsed).config<SlideConfig>();
    EXPECT_EQ(config.movement_speed, 0.8);
    EXPECT_EQ(config.grouping, SlideGrouping::Row);
    EXPECT_EQ(config.gap, 2);
    EXPECT_FALSE(config.reverse_direction);
    EXPECT_FALSE(config.merge);
    EXPECT_EQ(config.movement_easing, Easing(EasingKind::InOutQuad));
    EXPECT_EQ(config.final_gradient_frames, 6);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A bad grouping is refused with the option's name in the message. --merge is a flag, so the
    // word after it counts as a stray argument. A frame count of 0 gets a message about durations
    // that names no option.
    const Case cases[] = {
        {{"--grouping", "Row"},
         "invalid value 'Row' for '--grouping <GROUPING>': invalid choice: 'Row' (choose from "
         "'row', 'column', 'diagonal')"},
        {{"--merge", "yes"}, "unexpected argument 'yes' found"},
        {{"--final-gradient-frames", "0"}, "Frame duration must be at least 1. Received: 0"},
    };
    for (const Case& c : cases) {
        auto built = build_with("slide", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
