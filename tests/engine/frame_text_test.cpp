#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "engine/terminal.hpp"
#include "utils/rng.hpp"

namespace rilk {
namespace {

// A blank canvas of w by h fill characters (the input is a single space).
Terminal blank_canvas(std::int64_t w, std::int64_t h) {
    TerminalConfig c;
    c.canvas_width = w;
    c.canvas_height = h;
    c.ignore_terminal_dimensions = true;
    auto t = Terminal::create("x", c);
    EXPECT_TRUE(t);
    Terminal term = std::move(t).value();
    return term;
}

CharId show(Terminal& t, std::string_view symbol, Coord at, VisualRef look = nullptr) {
    const CharId id = t.add_character(symbol, at);
    if (look) t.character(id).animation.current_visual = look;
    t.set_visible(id, true);
    return id;
}

TEST(FrameText, Layout) {
    VisualDesc bold_red;
    bold_red.bold = true;
    bold_red.fg_code = ColorCode::hex("ff0000");
    const VisualRef bold_red_a = CharacterVisual::intern("A", bold_red);
    struct Case {
        const char* name;
        std::int64_t w, h;
        std::vector<std::pair<Coord, VisualRef>> shown;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"nothing visible", 3, 2, {}, "   \n   "},
        {"plain A bottom left", 3, 2, {{Coord{1, 1}, plain_visual("A")}}, "   \nA  "},
        {"bold red A top right",
         2,
         2,
         {{Coord{2, 2}, bold_red_a}},
         " \x1b[1m\x1b[38;2;255;0;0mA\x1b[0m\n  "},
        {"outside the view",
         2,
         1,
         {{Coord{3, 1}, plain_visual("A")}, {Coord{1, 0}, plain_visual("B")}},
         "  "},
        {"outside the view, other sides",
         2,
         1,
         {{Coord{0, 1}, plain_visual("A")}, {Coord{1, 2}, plain_visual("B")}},
         "  "},
        {"multi-byte symbol", 2, 1, {{Coord{2, 1}, plain_visual("\xe2\x96\x88")}}, " \xe2\x96\x88"},
    };
    for (const auto& c : cases) {
        Terminal t = blank_canvas(c.w, c.h);
        for (const auto& [at, look] : c.shown) show(t, look->symbol, at, look);
        EXPECT_EQ(t.render_frame(), c.text) << c.name;
    }
}

TEST(FrameText, SharedCellGoesToHigherLayerThenHigherId) {
    for (const bool reversed : {false, true}) {
        Terminal t = blank_canvas(2, 1);
        const CharId a = t.add_character("a", Coord{1, 1});
        const CharId b = t.add_character("b", Coord{1, 1});
        const CharId c = t.add_character("c", Coord{2, 1});
        const CharId d = t.add_character("d", Coord{2, 1});
        t.character(c).layer = 2;
        for (const CharId id :
             reversed ? std::vector<CharId>{d, c, b, a} : std::vector<CharId>{a, b, c, d})
            t.set_visible(id, true);
        EXPECT_EQ(t.render_frame(), "bc") << reversed;
    }
}

// A frame decides a cell from its winner alone when only one of its characters changed: the
// winner rising, sinking below another, or being overtaken, one change a frame.
TEST(FrameText, SharedCellFollowsLayerChanges) {
    Terminal t = blank_canvas(1, 1);
    const CharId low = show(t, "a", Coord{1, 1}, plain_visual("a"));
    const CharId high = show(t, "b", Coord{1, 1}, plain_visual("b"));
    EXPECT_EQ(t.render_frame(), "b");
    struct Step {
        CharId id;
        std::int64_t layer;
        const char* frame;
    };
    const std::vector<Step> steps = {
        {low, 1, "a"},    // overtaken
        {low, 2, "a"},    // the winner rises
        {low, 0, "b"},    // and sinks to a tie, which the higher id takes
        {high, -1, "a"},  // the winner sinks below the other
        {high, 5, "b"},   // overtaken again
        {high, 5, "b"},   // taken, unchanged
    };
    for (const Step& s : steps) {
        t.character(s.id).layer = s.layer;
        EXPECT_EQ(t.render_frame(), s.frame) << s.id << " to " << s.layer;
    }
}

TEST(FrameText, FollowsShowingAndHiding) {
    // Enough characters on one cell that their ids span several words of the visible set; the
    // cell shows the highest visible id.
    Terminal t = blank_canvas(1, 1);
    std::vector<CharId> ids;
    for (int i = 0; i < 150; ++i)
        ids.push_back(
            t.add_character(std::string(1, static_cast<char>('A' + i % 26)), Coord{1, 1}));
    for (const CharId id : ids) t.set_visible(id, true);
    struct Step {
        std::size_t index;
        bool visible;
        const char* frame;
    };
    const std::vector<Step> steps = {
        {149, false, "S"}, {148, false, "R"}, {148, true, "S"}, {149, true, "T"}, {149, false, "S"},
    };
    EXPECT_EQ(t.render_frame(), "T");
    for (const Step& s : steps) {
        t.set_visible(ids[s.index], s.visible);
        EXPECT_EQ(t.render_frame(), s.frame) << s.index << " " << s.visible;
    }
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (i != 3) t.set_visible(ids[i], false);
    EXPECT_EQ(t.render_frame(), "D");
    t.set_visible(ids[100], true);
    EXPECT_EQ(t.render_frame(), "W");
    t.set_visible(ids[100], false);
    t.set_visible(ids[3], false);
    EXPECT_EQ(t.render_frame(), " ");
}

TEST(FrameText, UnchangedRowsAreReused) {
    Terminal t = blank_canvas(3, 2);
    const CharId top = show(t, "T", Coord{1, 2}, plain_visual("T"));
    show(t, "B", Coord{1, 1}, plain_visual("B"));
    EXPECT_EQ(t.render_frame(), "T  \nB  ");
    // Moving a character changes the looks of both rows' cells.
    t.character(top).motion.coord = Coord{2, 1};
    EXPECT_EQ(t.render_frame(), "   \nBT ");
    t.character(top).motion.coord = Coord{1, 2};
    EXPECT_EQ(t.render_frame(), "T  \nB  ");
    // Poison the bottom row's cache: a row whose looks did not change must come from it.
    t.row_texts[0] = "bottom";
    EXPECT_EQ(t.render_frame(), "T  \nbottom");
    t.character(top).animation.current_visual = plain_visual("U");
    EXPECT_EQ(t.render_frame(), "U  \nbottom");
}

// A frame places only the characters taken for writing since the last one; it must equal the
// frame of a terminal that places every character afresh, through moves (also off the grid and
// back), layer and look changes, showing and hiding, on cells several characters share, whether
// it follows one change or the deferred frames of several.
TEST(FrameText, TouchedCharactersGiveTheWholeFrame) {
    Terminal t = blank_canvas(4, 3);
    std::vector<CharId> ids;
    // Looks of other lengths, so that a changed cell moves the bytes of the cells after it.
    VisualDesc red;
    red.fg_code = ColorCode::hex("ff0000");
    const std::vector<VisualRef> looks = {plain_visual("a"), plain_visual("\xe2\x96\x88"),
                                          CharacterVisual::intern("c", red),
                                          plain_visual(std::string(70, 'd'))};
    for (int i = 0; i < 24; ++i) {
        ids.push_back(show(t, "x", Coord{1 + i % 4, 1 + i % 3}, looks[std::size_t(i) % 4]));
        if (i % 5 == 0) t.set_visible(ids.back(), false);
    }
    Rng rng = Rng::from_seed(7);
    auto pick = [&](std::int64_t n) { return rng.randint(0, n - 1); };
    for (int frame = 0; frame < 300; ++frame) {
        for (int change = 0, n = static_cast<int>(pick(5)); change < n; ++change) {
            const CharId id = ids[static_cast<std::size_t>(pick(24))];
            switch (pick(4)) {
                case 0:  // off the grid now and then
                    t.character(id).motion.coord = Coord{pick(6), pick(5)};
                    break;
                case 1:
                    t.character(id).layer = pick(3);
                    break;
                case 2:
                    t.character(id).animation.current_visual =
                        looks[static_cast<std::size_t>(pick(4))];
                    break;
                default:
                    t.set_visible(id, !t.character(id).visible);
                    break;
            }
        }
        if (frame % 7 == 3) (void)t.character(ids[0]);  // taken, unchanged
        // A host that ticks more often than it shows defers the text, and with it the
        // placing: the changes of several ticks are then placed at once, by the text.
        if (frame % 4 != 0) {
            t.defer_frame_text = true;
            ASSERT_EQ(t.render_frame(), "");
            t.defer_frame_text = false;
            if (frame % 4 != 3) continue;
        }
        std::string incremental;
        if (frame % 8 == 3) {
            t.compose_frame_text_into(incremental);
        } else if (frame % 8 == 7) {
            // Row by row: what a rewritten row is said to keep must be the bytes it had.
            const std::vector<std::string> before = t.row_texts;
            const Terminal::ComposedRows composed = t.compose_frame_rows();
            ASSERT_EQ(composed.kept.size(), composed.rows.size());
            for (std::size_t k = composed.rows.size(); k-- > 0;) {
                const std::string& now = composed.rows[k];
                incremental += now;
                if (k != 0) incremental += '\n';
                if (composed.previous == 0) continue;
                ASSERT_EQ(before.size(), composed.rows.size());
                const std::string& then = before[k];
                if (!((composed.rewritten[k / 64] >> (k % 64)) & 1)) {
                    EXPECT_EQ(now, then) << "frame " << frame << " row " << k;
                    continue;
                }
                const Terminal::RowKept& kept = composed.kept[k];
                ASSERT_LE(kept.head, kept.tail);
                ASSERT_LE(kept.tail, now.size());
                EXPECT_EQ(
                    now.substr(0, kept.head) + std::string(kept.middle) + now.substr(kept.tail),
                    then)
                    << "frame " << frame << " row " << k;
            }
        } else {
            incremental = t.render_frame();
        }
        Terminal whole = t;
        (void)whole.all_characters_for_writing();
        ASSERT_EQ(incremental, whole.render_frame()) << "frame " << frame;
    }
}

// Looks longer than the block copied per cell, and longer than a look holds in place, in a row
// that grows and shrinks from frame to frame, written into a buffer that held another text.
TEST(FrameText, LongLooksIntoAReusedBuffer) {
    Terminal t = blank_canvas(3, 1);
    const std::string a(40, 'a'), b(300, 'b');
    const CharId left = show(t, "a", Coord{1, 1});
    const CharId right = show(t, "b", Coord{3, 1});
    std::string buffer = "left over from an earlier text";
    const std::vector<std::pair<std::string, std::string>> steps = {
        {"a", "b"}, {a, b}, {b, b}, {"a", a}, {"a", "b"}};
    for (const auto& [l, r] : steps) {
        t.character(left).animation.current_visual = plain_visual(l);
        t.character(right).animation.current_visual = plain_visual(r);
        t.compose_canvas();
        t.compose_frame_text_into(buffer);
        EXPECT_EQ(buffer, l + " " + r);
    }
}

TEST(FrameText, EmptyGrids) {
    Terminal t = blank_canvas(3, 2);
    show(t, "A", Coord{1, 1}, plain_visual("A"));
    t.view_top = 0;
    EXPECT_EQ(t.render_frame(), "");
    t.view_top = 3;
    t.view_right = 0;
    EXPECT_EQ(t.render_frame(), "\n\n");
}

TEST(FrameText, PaceFrame) {
    using namespace std::chrono;
    Terminal t = blank_canvas(1, 1);
    t.frame_rate = 0;
    const auto marker = steady_clock::now() - milliseconds(2);
    t.last_frame_time = marker;
    t.pace_frame();
    EXPECT_EQ(t.last_frame_time, marker);

    t.frame_rate = 120;
    // The start is taken first, so that a pause of the test between the two reads cannot
    // shorten what is measured below the rest of the period.
    const auto start = steady_clock::now();
    t.last_frame_time = start - milliseconds(2);
    t.pace_frame();
    // The rest of the 8.33 ms period after 2 ms have passed: at least 6 ms.
    EXPECT_GE(steady_clock::now() - start, microseconds(6000));
    EXPECT_GE(t.last_frame_time, start);
}

TEST(FrameTextDeathTest, HugeTerminalGridStops) {
    Terminal t = blank_canvas(1, 1);
    t.view_right = std::int64_t{1} << 40;
    t.view_top = std::int64_t{1} << 40;
    EXPECT_EXIT((void)t.render_frame(), testing::ExitedWithCode(101),
                "terminal canvas is too large");
}

}  // namespace
}  // namespace rilk
