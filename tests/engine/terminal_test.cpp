/*
 * Checks how a Terminal is built from text and a TerminalConfig: canvas size and placement,
 * anchoring and cropping, fill characters, neighbour links, visibility, input colours, reuse of
 * earlier work, and failures. Tests typically make a config with fixed(), unwrap Terminal::create
 * through build(), then take ids from lists such as input_ids and use them as indices into
 * characters(). Canvas coordinates start at 1 with row 1 at the bottom, so the first text line has
 * the highest row. The terminal size can come from COLUMNS and LINES, which EnvVar changes for the
 * whole process, so a test that depends on it sets them before building.
 */
#include "engine/terminal.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "utils/pause_point.hpp"
#include "utils/rng.hpp"

namespace rilk {
namespace {

// Sets (or removes) an environment variable for one scope.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string before setenv or unsetenv runs, because either
        // call may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Puts back the earlier state, so scopes for the same variable can nest: the inner one
    // restores the outer one's value, and the outer one restores what the process started with.
    ~EnvVar() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Not a copy: the destructor uses the pointer again, so the name must outlive the object.
    // String literals do.
    const char* name_;
    // Empty means the variable did not exist, which is kept apart from existing with an empty
    // value: the first is undone with unsetenv, the second with setenv.
    std::optional<std::string> old_;
};

// In the sizes, -1 asks for a canvas as large as the text and 0 for the terminal's own size;
// positive numbers are taken as they are. Ignoring the terminal dimensions keeps a test
// independent of the window it runs in, except where a size of 0 asks for them.
TerminalConfig fixed(std::int64_t w, std::int64_t h, Anchor text = Anchor::SW) {
    TerminalConfig c;
    c.canvas_width = w;
    c.canvas_height = h;
    c.anchor_text = text;
    c.ignore_terminal_dimensions = true;
    return c;
}

// For input that is expected to build. Tests that expect an error call Terminal::create themselves
// and inspect the result.
Terminal build(std::string_view text, const TerminalConfig& config) {
    auto t = Terminal::create(text, config);
    if (!t) ADD_FAILURE() << t.error().display();
    return std::move(t).value();
}

// Joins the symbols in input_ids order. Blanks from the input and characters cropped by the canvas
// are not in that list, so they are absent from the string too.
std::string input_symbols(const Terminal& t) {
    std::string s;
    for (const CharId id : t.input_ids) s += t.characters()[id].symbol;
    return s;
}

TEST(Terminal, EmptyInputShowsNoInput) {
    const Terminal t = build("", fixed(-1, -1));
    // The placeholder yields 8 input symbols while the canvas is 9 wide, so the width cannot be
    // worked out from this string's length.
    EXPECT_EQ(input_symbols(t), "NoInput.");
    EXPECT_EQ(t.canvas.width, 9);
    EXPECT_EQ(t.canvas.height, 1);
}

TEST(Terminal, TerminalSizeFromEnvironment) {
    // Asked for first because the fallback depends on where the test runs: with a window its size
    // is expected, otherwise 80 by 24.
    const auto window = query_window_size();
    struct Case {
        const char* columns;
        const char* lines;
        std::int64_t w;
        std::int64_t h;
    };
    // Each variable is judged alone. A leading plus or minus is accepted, so "+30" gives 30 and
    // "-5" gives -5, and "0" is a valid value too. Text that is not wholly a number, such as "12x"
    // or "+-5", is dropped as a whole and falls back; in the second row the width falls back while
    // the height stays 30.
    const std::vector<Case> cases = {
        {"120", "40", 120, 40},
        {"abc", "+30", window ? window->first : 80, 30},
        {"-5", "0", -5, 0},
        {"+-5", "12x", window ? window->first : 80, window ? window->second : 24},
        {nullptr, nullptr, window ? window->first : 80, window ? window->second : 24},
    };
    for (const auto& c : cases) {
        EnvVar cols("COLUMNS", c.columns);
        EnvVar lines("LINES", c.lines);
        EXPECT_EQ(terminal_size(), std::make_pair(c.w, c.h))
            << (c.columns ? c.columns : "-") << " " << (c.lines ? c.lines : "-");
    }
    // A configured size of 0 takes the terminal's size even though fixed() sets
    // ignore_terminal_dimensions.
    EnvVar cols("COLUMNS", "120");
    EnvVar lines("LINES", "40");
    const Terminal t = build("hi", fixed(0, 0));
    EXPECT_EQ(t.canvas.width, 120);
    EXPECT_EQ(t.canvas.height, 40);
}

TEST(Terminal, CanvasAsLargeAsTheText) {
    // Smaller than the text on purpose: the longest line has 7 characters and there are 3 lines,
    // so a 7 by 3 canvas shows that the 5 by 2 terminal did not limit it.
    EnvVar cols("COLUMNS", "5");
    EnvVar lines("LINES", "2");
    const Terminal t = build("abc\nabcdefg\nx", fixed(-1, -1));
    EXPECT_EQ(t.canvas.width, 7);
    EXPECT_EQ(t.canvas.height, 3);
    EXPECT_EQ(t.column_offset, 0);
    EXPECT_EQ(t.row_offset, 0);
    // The view bounds are inclusive and start at 1, so with zero offsets they equal the canvas, 1
    // to 7 by 1 to 3.
    EXPECT_EQ(std::vector<std::int64_t>({t.view_left, t.view_bottom, t.view_right, t.view_top}),
              std::vector<std::int64_t>({1, 1, 7, 3}));
}

TEST(Terminal, CanvasLimitedByTerminalAndWrapping) {
    EnvVar cols("COLUMNS", "30");
    EnvVar lines("LINES", "10");
    TerminalConfig c;
    c.canvas_width = -1;
    c.canvas_height = -1;
    // With the terminal respected, the text's width of 50 is cut to the 30 columns available.
    c.ignore_terminal_dimensions = false;
    const std::string row(50, 'x');
    Terminal t = build(row, c);
    EXPECT_EQ(t.canvas.width, 30);
    EXPECT_EQ(t.canvas.height, 1);
    // Wrapping splits the 50 characters into rows of 30 and 20, so the canvas grows to two rows
    // and all 50 stay input characters.
    c.wrap_text = true;
    t = build(row, c);
    EXPECT_EQ(t.canvas.width, 30);
    EXPECT_EQ(t.canvas.height, 2);
    EXPECT_EQ(t.input_ids.size(), 50u);
    EXPECT_EQ(t.canvas.text_right, 30);
    // The last character is the 20th of the second row (50 - 30 = 20), and the second row is the
    // bottom one, row 1.
    EXPECT_EQ(t.characters()[t.input_ids.back()].input_coord, (Coord{20, 1}));
}

TEST(Terminal, CanvasPlacementInTheTerminal) {
    EnvVar cols("COLUMNS", "21");
    EnvVar lines("LINES", "11");
    struct Case {
        Anchor anchor;
        std::int64_t column_offset;
        std::int64_t row_offset;
    };
    // A 6 by 3 canvas in a 21 by 11 terminal; halves round down before subtracting.
    for (const auto& c : std::vector<Case>{{Anchor::N, 7, 8},
                                           {Anchor::NE, 15, 8},
                                           {Anchor::E, 15, 4},
                                           {Anchor::SE, 15, 0},
                                           {Anchor::S, 7, 0},
                                           {Anchor::SW, 0, 0},
                                           {Anchor::W, 0, 4},
                                           {Anchor::NW, 0, 8},
                                           {Anchor::C, 7, 4}}) {
        // For a centred axis, 21 / 2 - 6 / 2 = 10 - 3 = 7 columns and 11 / 2 - 3 / 2 = 5 - 1 = 4
        // rows. For the far edges, 21 - 6 = 15 and 11 - 3 = 8.
        TerminalConfig config = fixed(6, 3);
        config.ignore_terminal_dimensions = false;
        config.anchor_canvas = c.anchor;
        const Terminal t = build("abc", config);
        EXPECT_EQ(t.column_offset, c.column_offset) << int(c.anchor);
        EXPECT_EQ(t.row_offset, c.row_offset) << int(c.anchor);
        // The offset counts the terminal columns left of the canvas, so the last one covered is
        // offset + width: 15 + 6 = 21 for the eastern anchors.
        EXPECT_EQ(t.view_right, c.column_offset + 6) << int(c.anchor);
    }
}

TEST(Terminal, TextAnchoring) {
    struct Case {
        Anchor anchor;
        std::int64_t left, right, bottom, top;
    };
    const std::string text = "abcdef\nghijkl\nmnopqr";
    // The text is 6 by 3 on a 20 by 10 canvas. East starts at 20 - 6 + 1 = 15 and north at 10 - 3
    // + 1 = 8. Centred, the left column is 10 - 3 + 1 = 8 and the bottom row 5 - 1 + 1 = 5, halves
    // rounded down.
    for (const auto& c : std::vector<Case>{{Anchor::N, 8, 13, 8, 10},
                                           {Anchor::NE, 15, 20, 8, 10},
                                           {Anchor::E, 15, 20, 5, 7},
                                           {Anchor::SE, 15, 20, 1, 3},
                                           {Anchor::S, 8, 13, 1, 3},
                                           {Anchor::SW, 1, 6, 1, 3},
                                           {Anchor::W, 1, 6, 5, 7},
                                           {Anchor::NW, 1, 6, 8, 10},
                                           {Anchor::C, 8, 13, 5, 7}}) {
        const Terminal t = build(text, fixed(20, 10, c.anchor));
        const Canvas& cv = t.canvas;
        EXPECT_EQ(
            std::vector<std::int64_t>({cv.text_left, cv.text_right, cv.text_bottom, cv.text_top}),
            std::vector<std::int64_t>({c.left, c.right, c.bottom, c.top}))
            << int(c.anchor);
        // The first input character is the top-left one of the text.
        EXPECT_EQ(t.characters()[t.input_ids.front()].motion.coord, (Coord{c.left, c.top}));
    }
    const Terminal t = build(text, fixed(20, 10, Anchor::C));
    // The text covers columns 8 to 13 and rows 5 to 7. Its middle column of 10.5 rounds down to 10
    // and its middle row is 6, one above the canvas centre at row 5.
    EXPECT_EQ(t.canvas.text_center, (Coord{10, 6}));
    EXPECT_EQ(t.canvas.center, (Coord{10, 5}));
    EXPECT_EQ(t.canvas.text_width, 6);
    EXPECT_EQ(t.canvas.text_height, 3);
    // As wide as the canvas: never moved sideways, even for an odd centre.
    EXPECT_EQ(build("abcdefg", fixed(7, 3, Anchor::C)).canvas.text_left, 1);
}

TEST(Terminal, TextWiderThanCanvasLosesColumns) {
    struct Case {
        Anchor anchor;
        const char* kept;
    };
    // Four of the ten characters have to go. Western anchors lose them on the right, eastern ones
    // on the left, and a horizontally centred text loses two on each side.
    for (const auto& c : std::vector<Case>{{Anchor::SW, "012345"},
                                           {Anchor::W, "012345"},
                                           {Anchor::NE, "456789"},
                                           {Anchor::SE, "456789"},
                                           {Anchor::C, "234567"},
                                           {Anchor::N, "234567"}}) {
        const Terminal t = build("0123456789", fixed(6, 1, c.anchor));
        EXPECT_EQ(input_symbols(t), c.kept) << int(c.anchor);
    }
}

TEST(Terminal, FillBlanksAndCoordinateMap) {
    // Row 2 "A  B", row 1 "C": text bounds 1..4 by 1..2 on a 6 by 3 canvas.
    const Terminal t = build("A  B\nC", fixed(6, 3));
    EXPECT_EQ(input_symbols(t), "ABC");
    // The text bounds hold 4 * 2 = 8 cells, of which 3 have letters, leaving 5 inner fills. The
    // canvas has 6 * 3 = 18 cells, so 18 - 8 = 10 lie outside the text.
    EXPECT_EQ(t.inner_fill_ids.size(), 5u);
    EXPECT_EQ(t.outer_fill_ids.size(), 10u);
    // Blank input spaces are no input characters: hidden, unmapped, at (0, 0).
    const Character& blank = t.characters()[1];
    EXPECT_EQ(blank.symbol, " ");
    EXPECT_TRUE(blank.from_input);
    EXPECT_EQ(blank.motion.coord, (Coord{0, 0}));
    // The cell where that space stood is taken by a separate fill character, and the map returns
    // the fill.
    const CharId at_blank = *t.character_at(Coord{2, 2});
    EXPECT_TRUE(t.characters()[at_blank].fill);
    // Inner fills begin with the bottom row: (1, 1) holds "C", so the first free cell is (2, 1).
    EXPECT_EQ(t.characters()[t.inner_fill_ids.front()].input_coord, (Coord{2, 1}));
    // Every canvas cell maps to a character; nothing outside does.
    for (std::int64_t r = 1; r <= 3; ++r)
        for (std::int64_t col = 1; col <= 6; ++col) EXPECT_TRUE(t.character_at(Coord{col, r}));
    EXPECT_FALSE(t.character_at(Coord{0, 1}));
    EXPECT_FALSE(t.character_at(Coord{7, 3}));
    EXPECT_EQ(t.next_id, t.characters().size());
    // An id is also the character's index. The id lists, the neighbour links and add_character
    // rely on this, so the list must not be reordered or have entries removed.
    for (std::size_t k = 0; k < t.characters().size(); ++k) EXPECT_EQ(t.characters()[k].id, k);
    for (const auto& ch : t.characters()) EXPECT_FALSE(ch.visible);
}

TEST(Terminal, Neighbours) {
    const Terminal t = build("abc\ndef", fixed(3, 2));
    // "a" is at the top left: row 2 is the upper row, so up and left have no link, and down leads
    // to row 1.
    const Character& a = t.characters()[*t.character_at(Coord{1, 2})];
    EXPECT_EQ(a.symbol, "a");
    EXPECT_EQ(a.neighbours.right, t.character_at(Coord{2, 2}));
    EXPECT_EQ(a.neighbours.down, t.character_at(Coord{1, 1}));
    EXPECT_FALSE(a.neighbours.up);
    EXPECT_FALSE(a.neighbours.left);
    const Character& e = t.characters()[*t.character_at(Coord{2, 1})];
    EXPECT_EQ(t.characters()[*e.neighbours.up].symbol, "b");
    EXPECT_EQ(t.characters()[*e.neighbours.left].symbol, "d");
    EXPECT_EQ(t.characters()[*e.neighbours.right].symbol, "f");
    EXPECT_FALSE(e.neighbours.down);

    // Text cut off by the canvas: what is cut links to nothing, and the placed ends only
    // inwards.
    const Terminal cut = build("0123456789", fixed(6, 1, Anchor::NE));
    // Gives "-" for a missing link, so that each character can be written as left, self and right
    // in three letters.
    const auto symbol_of = [&](const std::optional<CharId>& id) {
        return id ? cut.characters()[*id].symbol : std::string("-");
    };
    std::string links;
    for (const Character& ch : cut.characters())
        links += symbol_of(ch.neighbours.left) + ch.symbol + symbol_of(ch.neighbours.right) + " ";
    // The north-east anchor keeps 4 to 9. The cropped 0 to 3 stay in characters() without links,
    // and "-45" shows that 4 has lost its link to 3 while keeping the one to 5.
    EXPECT_EQ(links, "-0- -1- -2- -3- -45 456 567 678 789 89- ");
}

TEST(Terminal, AddedCharactersAndVisibility) {
    Terminal t = build("ab", fixed(2, 1));
    const auto n = static_cast<CharId>(t.characters().size());
    // New ids continue from the end of the list, and a position outside the canvas is accepted
    // unchanged.
    EXPECT_EQ(t.add_character("*", Coord{-3, 9}), n);
    // These three bytes are a single UTF-8 symbol, so one character is added.
    EXPECT_EQ(t.add_character("\xe2\x97\x8f", Coord{1, 1}), n + 1);
    EXPECT_EQ(t.added_ids, (std::vector<CharId>{n, n + 1}));
    // An added character does not enter the coordinate map: the cell still leads to the input
    // character, though both share (1, 1).
    EXPECT_EQ(t.character_at(Coord{1, 1}), t.input_ids[0]);
    EXPECT_FALSE(t.characters()[n].neighbours.left);
    EXPECT_EQ(t.characters()[n].motion.coord, (Coord{-3, 9}));

    t.set_visible(0, true);
    t.set_visible(n, true);
    // Showing a visible character again must not list it twice.
    t.set_visible(n, true);
    t.set_visible(n + 1, true);
    EXPECT_EQ(t.visible_ids, (std::vector<CharId>{0, n, n + 1}));
    t.set_visible(0, false);  // the last id moves into the hole
    t.set_visible(1, false);  // hiding a hidden character changes nothing
    EXPECT_EQ(t.visible_ids, (std::vector<CharId>{n + 1, n}));
    // visible_positions holds each visible id's index in visible_ids. When n + 1 moves from slot 2
    // to slot 0 its entry must follow, or hiding it later would remove the wrong id.
    EXPECT_EQ(t.visible_positions[n + 1], 0u);
    t.set_visible(n, false);
    t.set_visible(n + 1, false);
    EXPECT_TRUE(t.visible_ids.empty());
}

// The tables the first frame fills are sized ahead in pieces, a pause between each, and a
// terminal sized so shows and places its characters as one that grows them itself.
TEST(Terminal, FrameTablesSizedAheadInPieces) {
    Terminal sized = build("ab\ncd", fixed(4, 2));
    Terminal grown = build("ab\ncd", fixed(4, 2));
    // Enough characters for the sizing to need several pieces; a short list would not show the
    // pauses between them.
    for (int k = 0; k < 40000; ++k) {
        // Runs through the eight cells of the 4 by 2 canvas: k = 5 gives column 2, row 2. Both
        // terminals get the same sequence, so their frames can be compared.
        const Coord at{1 + k % 4, 1 + (k / 4) % 2};
        sized.add_character("*", at);
        grown.add_character("*", at);
    }
    int pauses = 0;
    // The callback gets its state through a void pointer, so the lambda captures nothing and the
    // counter's address is passed beside it.
    pause_slot = PauseSlot{[](void* count) { ++*static_cast<int*>(count); }, &pauses};
    sized.size_frame_tables();
    // The slot outlives this test while the counter is a local, so it is reset before the pointer
    // can dangle.
    pause_slot = PauseSlot{};
    EXPECT_GT(pauses, 2);
    EXPECT_EQ(sized.visible_positions.size(), sized.characters().size());

    const auto last = static_cast<CharId>(sized.characters().size() - 1);
    // Ids 0 and 3 are "a" and "d", and the last is an added star at (4, 2). Only the sized
    // terminal has had its tables prepared; the other must grow them during these same calls.
    for (Terminal* t : {&sized, &grown}) {
        t->set_visible(0, true);
        t->set_visible(3, true);
        t->set_visible(last, true);
        t->character(last).layer = 1;
    }
    EXPECT_EQ(sized.render_frame(), grown.render_frame());
    EXPECT_EQ(sized.visible_ids, grown.visible_ids);
}

TEST(Terminal, InputColoursUnderAlways) {
    TerminalConfig c = fixed(-1, -1);
    c.existing_color_handling = ExistingColorHandling::Always;
    const Terminal t = build("\x1b[1;31mA\x1b[0mB", c);
    const Character& a = t.characters()[t.input_ids[0]];
    // Code 31 selects colour 1, written out here as 24-bit red. Bold goes into the visual as well,
    // whereas input_fg_text below holds the colour sequence alone. The reset before "B" leaves
    // that one plain.
    EXPECT_EQ(a.animation.current_visual->formatted(), "\x1b[1m\x1b[38;2;255;0;0mA\x1b[0m");
    EXPECT_EQ(a.input_fg_text, std::optional<std::string>("\x1b[31m"));
    EXPECT_FALSE(a.input_bg_text);
    EXPECT_EQ(t.characters()[t.input_ids[1]].animation.current_visual->formatted(), "B");
    c.existing_color_handling = ExistingColorHandling::Ignore;
    const Terminal u = build("\x1b[31mA", c);
    EXPECT_EQ(u.characters()[u.input_ids[0]].animation.current_visual, plain_visual("A"));
    // Ignoring the colours changes what is drawn, not what is recorded: the parsed foreground is
    // still there.
    EXPECT_EQ(u.characters()[u.input_ids[0]].animation.input_fg, Color::from_xterm(1));
}

// A canvas made again from the same text, configuration and terminal size is copied from the
// last one made: each step must give what a fresh parse gives, whatever came before it, and
// whatever was done to the terminal made before.
TEST(Terminal, CanvasMadeAgainIsTheOneAFreshParseGives) {
    EnvVar cols("COLUMNS", "12");
    EnvVar lines("LINES", "5");
    // Coordinates and symbols are passed separately because the two sides store them differently:
    // prepare gives CharRecords, create gives Characters. Ids index both.
    const auto summary = [](const Terminal& t, const std::vector<Coord>& coords,
                            const std::vector<std::string>& symbols) {
        std::string s = std::to_string(t.canvas.width) + "x" + std::to_string(t.canvas.height) +
                        " @" + std::to_string(t.column_offset) + "," +
                        std::to_string(t.row_offset) + " colours " +
                        std::to_string(t.input_has_colors) + " ids";
        for (const auto* ids : {&t.input_ids, &t.inner_fill_ids, &t.outer_fill_ids}) {
            s += " |";
            for (const CharId id : *ids)
                s += " " + symbols[id] + std::to_string(id) + ":" +
                     std::to_string(coords[id].column) + "," + std::to_string(coords[id].row);
        }
        return s;
    };
    // The canvas follows the text but is limited by the terminal and centred in it, so COLUMNS
    // alone can change the outcome.
    TerminalConfig free_size = fixed(-1, -1);
    free_size.ignore_terminal_dimensions = false;
    free_size.anchor_canvas = Anchor::C;
    struct Step {
        const char* text;
        TerminalConfig config;
        const char* columns;
    };
    // Neighbouring steps repeat the one before or change one input: the anchor, a letter, a
    // colour, then the colour taken away again. The last three move to a new text, narrow the
    // terminal from 12 to 6 columns and repeat that, so a copy that overlooked any of these would
    // differ from the fresh parse.
    const std::vector<Step> steps = {
        {"ab\ncd", fixed(4, 3), "12"},
        {"ab\ncd", fixed(4, 3), "12"},
        {"ab\ncd", fixed(4, 3, Anchor::NE), "12"},
        {"ab\ncx", fixed(4, 3, Anchor::NE), "12"},
        {"\x1b[31mab\ncx", fixed(4, 3, Anchor::NE), "12"},
        {"ab\ncx", fixed(4, 3, Anchor::NE), "12"},
        {"abcdefgh", free_size, "12"},
        {"abcdefgh", free_size, "6"},
        {"abcdefgh", free_size, "6"},
    };
    for (const Step& step : steps) {
        // Overrides the outer COLUMNS for this step; the old value returns when the iteration
        // ends.
        EnvVar columns("COLUMNS", step.columns);
        auto fresh = Terminal::prepare(step.text, step.config);
        ASSERT_TRUE(fresh);
        std::vector<Coord> record_coords;
        std::vector<std::string> record_symbols;
        bool colours = false;
        for (const CharRecord& r : fresh.value().records) {
            record_coords.push_back(r.input_coord);
            // A record's symbol is encoded as UTF-8 here, to match the string a Character holds.
            append_utf8(record_symbols.emplace_back(), r.symbol);
        }
        // summary() reads the colour flag from the terminal, so it is first worked out from the
        // records: one input character with a foreground or background is enough.
        for (const CharId id : fresh.value().terminal.input_ids)
            colours = colours || fresh.value().records[id].fg || fresh.value().records[id].bg;
        fresh.value().terminal.input_has_colors = colours;
        const std::string expected = summary(fresh.value().terminal, record_coords, record_symbols);

        Terminal made = build(step.text, step.config);
        std::vector<Coord> coords;
        std::vector<std::string> symbols;
        for (const Character& ch : made.characters()) {
            coords.push_back(ch.input_coord);
            symbols.push_back(ch.symbol);
        }
        EXPECT_EQ(summary(made, coords, symbols), expected) << step.text << " " << step.columns;
        // What a run does to its terminal stays with it.
        made.add_character("*", Coord{1, 1});
        // The second and last steps repeat the step before them, so a list or canvas shared with
        // the kept copy would show up there as missing ids or a width of 0.
        made.input_ids.clear();
        made.canvas.width = 0;
    }
}

// A dropped run's emptied list is made again by the next create when its storage fits, and is
// freed when it is too small or more than twice the room needed.
TEST(Terminal, NextListIsMadeInTheStorageKeptWhenItFits) {
    const std::string text = "ab\ncd";
    const TerminalConfig config = fixed(6, 4);
    // The capacity a build of this text and config ends up with, used as the yardstick for the
    // kept lists below.
    const std::size_t room = build(text, config).characters().capacity();
    struct Case {
        std::size_t kept;
        bool reused;
    };
    // Both ends of the accepted range and a size beyond each. If room were 24, lists of 24 and 48
    // would be reused, and lists of 23 and 50 freed.
    for (const Case c : {Case{room, true}, Case{2 * room, true}, Case{room - 1, false},
                         Case{2 * room + 2, false}}) {
        std::vector<Character> kept;
        kept.reserve(c.kept);
        // Leaves one character in the list handed over; the size and symbol comparison below would
        // reveal it if it leaked into the next terminal.
        kept.emplace_back();
        // Moving a vector hands over its buffer, so this address can still be compared after the
        // move.
        const Character* storage = kept.data();
        Terminal::keep_list_for_reuse(std::move(kept));
        const Terminal made = build(text, config);
        // A freed block can come back from the allocator at the same address, so a list not
        // made in the kept storage is told by its capacity, not by where it lies.
        if (c.reused) {
            EXPECT_EQ(made.characters().data(), storage) << c.kept;
        }
        EXPECT_EQ(made.characters().capacity(), c.reused ? c.kept : room) << c.kept;
        // The terminal made before is still alive and holds its storage, so this one is built in a
        // buffer of its own.
        const Terminal fresh = build(text, config);
        ASSERT_EQ(made.characters().size(), fresh.characters().size());
        for (std::size_t i = 0; i < fresh.characters().size(); ++i) {
            EXPECT_EQ(made.characters()[i].symbol, fresh.characters()[i].symbol);
            EXPECT_EQ(made.characters()[i].motion.coord, fresh.characters()[i].motion.coord);
        }
    }
}

TEST(Terminal, BuildErrors) {
    // A width of 0 asks for the terminal's columns, which are 0 here, so no column is left for the
    // text, with or without wrapping.
    EnvVar cols("COLUMNS", "0");
    EnvVar lines("LINES", "5");
    struct Case {
        const char* text;
        TerminalConfig config;
        std::string display;
    };
    TerminalConfig wrap_zero;
    wrap_zero.canvas_width = 0;
    wrap_zero.canvas_height = -1;
    wrap_zero.wrap_text = true;
    wrap_zero.ignore_terminal_dimensions = false;
    // Input of blanks alone is an error, unlike empty input, which becomes the placeholder. The
    // escape character is expected in readable form in the message.
    const std::vector<Case> cases = {
        {"\x1b[2J", fixed(5, 5), "Unsupported ANSI sequence in input data: \"\\u{1b}[2J\""},
        {"abc", fixed(0, 3), "all input characters fall outside the canvas after anchoring"},
        {"abc", wrap_zero, "all input characters fall outside the canvas after anchoring"},
        {"  \n  ", fixed(5, 5), "no input characters to anchor"},
    };
    for (const auto& c : cases) {
        auto t = Terminal::create(c.text, c.config);
        ASSERT_FALSE(t) << c.display;
        EXPECT_EQ(t.error().display(), c.display);
    }
}

TEST(TerminalDeathTest, BrokenIndicesAndHugeCanvasStop) {
    Terminal t = build("ab", fixed(2, 1));
    const auto n = static_cast<CharId>(t.characters().size());
    // Valid ids run from 0 to n - 1, so n is the first one past the end. EXPECT_EXIT runs the
    // statement in a child process, which leaves this terminal usable for the next check.
    EXPECT_EXIT(t.set_visible(n, true), testing::ExitedWithCode(101), "");
    EXPECT_EXIT(t.character(n + 5), testing::ExitedWithCode(101), "");
    // 100000 * 100000 is 10^10 cells, a product that still fits in 64 bits.
    EXPECT_EXIT((void)Terminal::create("x", fixed(100000, 100000)), testing::ExitedWithCode(101),
                "terminal canvas is too large");
    // 2^40 * 2^40 is 2^80, whose low 64 bits are all zero, so a limit tested on a wrapped product
    // would take this canvas for an empty one.
    EXPECT_EXIT((void)Terminal::create("x", fixed(std::int64_t{1} << 40, std::int64_t{1} << 40)),
                testing::ExitedWithCode(101), "terminal canvas is too large");
}

TEST(Canvas, RandomDraws) {
    const Terminal t = build("abc\ndef", fixed(20, 10, Anchor::C));
    const Canvas& cv = t.canvas;
    // A fixed seed makes the hundred rounds the same on every run.
    Rng rng = Rng::from_seed(7);
    for (int i = 0; i < 100; ++i) {
        const Coord in_text = cv.random_coord(rng, false, true);
        EXPECT_TRUE(cv.in_text_bounds(in_text));
        const Coord anywhere = cv.random_coord(rng, false, false);
        EXPECT_TRUE(cv.contains(anywhere));
        const std::size_t before = rng.index();
        // Asking for a place outside wins over asking for one within the text: the result lies off
        // the canvas although both flags are set.
        const Coord out = cv.random_coord(rng, true, true);
        // A draw from outside must advance the generator by at least five steps, whichever side it
        // lands on.
        EXPECT_GE(rng.index() - before, 5u);
        const bool above_or_below =
            (out.row == 11 || out.row == 0) && out.column >= 1 && out.column <= 20;
        // Outside means the ring one cell beyond the 20 by 10 canvas: rows 0 and 11, columns 0 and
        // 21. Its corners are excluded, since (0, 0) satisfies neither condition.
        const bool beside = (out.column == 0 || out.column == 21) && out.row >= 1 && out.row <= 10;
        EXPECT_TRUE(above_or_below || beside) << out.column << "," << out.row;
    }
}

}  // namespace
}  // namespace rilk
