/*
 * Checks how input text with ANSI escapes becomes rows of character records, a table of colour
 * counts, or an error. Most tests feed a table of short texts to parse(), which runs parse_input
 * on fresh vectors and keeps the outcome in a Parsed, and then compare symbols, ids, colours or
 * messages. The tests of limits go just past each cap and, for several of them, right up to it.
 * Others call check_input_text, Terminal::create, parse_csi_params or quote_text directly, so that
 * the layers around the parser are held to the same rules.
 */
#include "engine/input.hpp"

#include <sys/mman.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/terminal.hpp"
#include "utils/pause_point.hpp"

namespace rilk {
namespace {

// Owns everything the parser writes through its context. The rows hold indexes into records rather
// than records themselves, so a record that was overwritten on the canvas stays in records without
// being in a row.
struct Parsed {
    std::vector<CharRecord> records;
    std::vector<InputColorText> texts;
    std::vector<InputColorCount> counts;
    std::uint32_t next_id = 0;
    InputRows rows;
    std::optional<InputError> error;

    // Rows as UTF-8 strings of their symbols.
    std::vector<std::string> symbols() const {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            std::string s;
            for (auto idx : row) append_utf8(s, records[idx].symbol);
            out.push_back(s);
        }
        return out;
    }
    // Row and column count from 0 at the top left. The checked at() calls throw when the parser
    // made fewer rows or cells than a test expects, instead of reading past the end.
    const CharRecord& at(std::size_t row, std::size_t col) const {
        return records[rows.at(row).at(col)];
    }
};

Parsed parse(std::string_view text, std::uint64_t tab_width = 4) {
    Parsed p;
    TerminalConfig config;
    config.tab_width = tab_width;
    // The context refers to the members of p, so the parser fills them in place; only the rows or
    // the error come back through the result.
    InputParseCtx ctx{p.records, p.texts, p.next_id, p.counts, config};
    auto result = parse_input(ctx, text);
    if (result)
        p.rows = std::move(result).value();
    else
        p.error = result.error();
    return p;
}

// A long text is read between pause points, plain or with escapes, and gives the rows it
// gives without them.
TEST(InputParser, LongTextReadBetweenPausesIsTheSame) {
    std::string plain, coloured;
    for (int row = 0; row < 300; ++row) {
        std::string line;
        // The letters shift by one from row to row, so a row that is lost, repeated or swapped
        // shows up in the comparison.
        for (int col = 0; col < 120; ++col) line += static_cast<char>('a' + (row + col) % 26);
        plain += line + "\n";
        coloured += "\x1b[31m" + line + "\x1b[0m\n";
    }
    for (const std::string* text : {&plain, &coloured}) {
        int pauses = 0;
        // The slot is global and holds a pointer to the local counter. It must be cleared before
        // the counter goes out of scope, and before the second parse, which is meant to run
        // without pauses.
        pause_slot = PauseSlot{[](void* count) { ++*static_cast<int*>(count); }, &pauses};
        const Parsed paused = parse(*text);
        pause_slot = PauseSlot{};
        const Parsed straight = parse(*text);
        // Shows that the first parse really was interrupted; without it the comparison could pass
        // with no pause taken.
        EXPECT_GT(pauses, 8);
        EXPECT_EQ(paused.symbols(), straight.symbols());
        EXPECT_EQ(paused.at(299, 119).fg, straight.at(299, 119).fg);
    }
}

TEST(InputParser, RowsFromTextTabsLineEndsAndCursorMovement) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    // A tab fills up to the next multiple of the width, here 4: after "ABCD" it adds four spaces,
    // after "A" three. Cursor positions count from 1, with 0 taken as 1, and gaps the cursor jumps
    // over become spaces. Plain trailing spaces and trailing empty rows are trimmed, but a space
    // with a background stays, and a text that is blank throughout still gives one space.
    const std::vector<Case> cases = {
        {"\tX", {"    X"}},
        {"A\tB", {"A   B"}},
        {"ABCD\tE", {"ABCD    E"}},
        {"AB\rC", {"CB"}},
        {"A\r\n\r\n", {"A"}},
        {"A\n\nB", {"A", "", "B"}},
        {"A\n\n", {"A"}},
        {"AB  \nC", {"AB", "C"}},
        {"\x1b[2;3HX", {"", "  X"}},
        {"ABC\x1b[2DX", {"AXC"}},
        {"\x1b[5AX", {"X"}},
        {"\x1b[3CX", {"   X"}},
        {"AB\x1b[BC", {"AB", "  C"}},
        {"A\x1b[EB", {"A", "B"}},
        {"A\nB\x1b[FC", {"C", "B"}},
        {"AB\x1b[GC", {"CB"}},
        {"ABC\x1b[2GX", {"AXC"}},
        {"A\x1b[1;3HB", {"A B"}},
        {"AB\x1b[HC", {"CB"}},
        {"A\x1b[2HB", {"A", "B"}},
        {"A\x1b[1;0fB", {"B"}},
        {"   ", {" "}},
        {"\x1b[?25l\x1b[?7h\x1b[?25h\x1b[?7l", {" "}},
        {"A\x07"
         "B\x08\x7f",
         {"A\x07"
          "B\x08\x7f"}},
        {"\xc3\xa9\xe2\x94\x80", {"\xc3\xa9\xe2\x94\x80"}},
        {"A\x1b[41m \x1b[0m ", {"A "}},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_FALSE(p.error) << c.text << ": " << p.error->display();
        EXPECT_EQ(p.symbols(), c.rows) << testing::PrintToString(std::string(c.text));
    }
}

TEST(InputParser, TabWidthAndTabSpacesCarryColour) {
    const Parsed p = parse("AB\tC", 8);
    // With width 8, the tab after two characters adds six spaces, which puts C in the ninth
    // column.
    EXPECT_EQ(p.symbols(), std::vector<std::string>{"AB      C"});
    const Parsed q = parse("\x1b[31m\tX");
    ASSERT_EQ(q.rows.at(0).size(), 5u);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(q.at(0, c).fg, Color::from_xterm(1));
}

// A record's id is given when it is made and does not change. In "AB\rC" the records are A = 0, B
// = 1 and C = 2; C takes the first cell, so the row reads ids 2, 1 while A remains in records.
TEST(InputParser, OverwrittenRecordsKeepTheirIdsAndFillersFollow) {
    const Parsed p = parse("AB\rC");
    ASSERT_EQ(p.records.size(), 3u);
    EXPECT_EQ(p.records[0].symbol, U'A');
    EXPECT_EQ(p.records[0].id, 0u);
    EXPECT_EQ(p.at(0, 0).id, 2u);
    EXPECT_EQ(p.at(0, 1).id, 1u);

    // One row [A] and two filler spaces for the rows trimmed away.
    const Parsed q = parse("A\r\n\r\n");
    EXPECT_EQ(q.records.size(), 3u);
    EXPECT_EQ(q.next_id, 3u);
    for (std::size_t i = 0; i < q.records.size(); ++i) EXPECT_EQ(q.records[i].id, i);
}

TEST(InputParser, PlainAndEscapePathsAgree) {
    const std::string text = "A\tB\n\nCD  \nE\n";
    const Parsed plain = parse(text);
    // A lone CR at the start forces the escape-aware path without changing the result.
    const Parsed esc = parse("\r" + text);
    ASSERT_FALSE(plain.error);
    ASSERT_FALSE(esc.error);
    // Rows are lists of record indexes, so equality here also means that both paths made their
    // records, fillers included, in the same order.
    EXPECT_EQ(plain.rows, esc.rows);
    ASSERT_EQ(plain.records.size(), esc.records.size());
    for (std::size_t i = 0; i < plain.records.size(); ++i)
        EXPECT_EQ(plain.records[i].symbol, esc.records[i].symbol) << i;
}

TEST(InputParser, SgrColours) {
    struct Case {
        const char* text;
        std::optional<Color> fg;
        std::optional<Color> bg;
        std::optional<std::string> fg_text;
        bool bold;
    };
    const auto X = [](int n) { return std::optional<Color>(Color::from_xterm(std::uint8_t(n))); };
    const std::optional<Color> none;
    // Bold brightens the basic foreground colours, whichever of the two comes first: 1 and 31 give
    // colour 9, and 22 brings it back to 1. Colours that are already bright, colours set by 38;5
    // and backgrounds stay as they are. The stored text keeps the code as given, so colour 9 still
    // has "\x1b[31m", though "031" loses its zero. An empty parameter counts as 0 and resets:
    // ";31" ends red, "31;" ends plain.
    const std::vector<Case> cases = {
        {"\x1b[31mA", X(1), none, "\x1b[31m", false},
        {"\x1b[031mA", X(1), none, "\x1b[31m", false},
        {"\x1b[1;31mA", X(9), none, "\x1b[31m", true},
        {"\x1b[31;1mA", X(9), none, "\x1b[31m", true},
        {"\x1b[31mB\x1b[1mA", X(9), none, "\x1b[31m", true},
        {"\x1b[31;1;22mA", X(1), none, "\x1b[31m", false},
        {"\x1b[94mA", X(12), none, "\x1b[94m", false},
        {"\x1b[1;94;22mA", X(12), none, "\x1b[94m", false},
        {"\x1b[44mA", none, X(4), std::nullopt, false},
        {"\x1b[1;44mA", none, X(4), std::nullopt, true},
        {"\x1b[104mA", none, X(12), std::nullopt, false},
        {"\x1b[38;5;255mA", X(255), none, "\x1b[38;5;255m", false},
        {"\x1b[48;5;17mA", none, X(17), std::nullopt, false},
        {"\x1b[38;2;255;128;0mA", Color::parse("FF8000").value(), none, "\x1b[38;2;255;128;0m",
         false},
        {"\x1b[31m\x1b[38;5;2m\x1b[1mA", X(2), none, "\x1b[38;5;2m", true},
        {"\x1b[;31mA", X(1), none, "\x1b[31m", false},
        {"\x1b[31;mA", none, none, std::nullopt, false},
        {"\x1b[31m\x1b[mA", none, none, std::nullopt, false},
        {"\x1b[31;44m\x1b[39;49mA", none, none, std::nullopt, false},
        {"\x1b[4;3;7;99;108mA", none, none, std::nullopt, false},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_FALSE(p.error) << c.text << ": " << p.error->display();
        // Looks at the last cell of the row, because one case writes a B first to show that a
        // later bold also brightens a colour set earlier.
        const CharRecord& r = p.at(0, p.rows[0].size() - 1);
        EXPECT_EQ(r.fg, c.fg) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(r.bg, c.bg) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(r.bold, c.bold) << testing::PrintToString(std::string(c.text));
        // A negative index means that the record has no colour texts at all. With a background
        // alone the index is valid but fg_text is empty, which the comparison with c.fg_text
        // covers.
        if (r.color_text_index >= 0)
            EXPECT_EQ(p.texts[std::size_t(r.color_text_index)].fg_text, c.fg_text);
        else
            EXPECT_FALSE(c.fg_text);
    }
    const Parsed hex = parse("\x1b[38;2;255;128;0mX");
    EXPECT_EQ(hex.at(0, 0).fg->rgb_color.view(), "FF8000");
}

TEST(InputParser, ColourTableAndColourTexts) {
    const Parsed p = parse("\x1b[31mA\x1b[44mB\x1b[0mC");
    // Counts go by record and colour: A and B both have foreground 1, which gives 2, and B alone
    // has background 4. C comes after the reset and adds nothing.
    ASSERT_EQ(p.counts.size(), 2u);
    EXPECT_EQ(p.counts[0].color, Color::from_xterm(1));
    EXPECT_EQ(p.counts[0].count, 2u);
    EXPECT_EQ(p.counts[1].color, Color::from_xterm(4));
    EXPECT_EQ(p.counts[1].count, 1u);
    // One entry for each combination of foreground and background: red alone for A, red on blue
    // for B.
    ASSERT_EQ(p.texts.size(), 2u);
    EXPECT_EQ(p.texts[1].bg_text, std::optional<std::string>("\x1b[44m"));
    EXPECT_EQ(p.at(0, 2).color_text_index, -1);

    // Only a background set: one coloured space, counted once.
    const Parsed q = parse("\x1b[44m");
    ASSERT_EQ(q.rows.size(), 1u);
    ASSERT_EQ(q.rows[0].size(), 1u);
    EXPECT_EQ(q.at(0, 0).bg, Color::from_xterm(4));
    ASSERT_EQ(q.counts.size(), 1u);
    EXPECT_EQ(q.counts[0].count, 1u);

    // Xterm 196 and hex ff0000 are distinct table entries although both are red.
    const Parsed r = parse("\x1b[38;5;196mA\x1b[38;2;255;0;0mB");
    EXPECT_EQ(r.counts.size(), 2u);
}

TEST(InputParser, Errors) {
    using K = InputError::Kind;
    struct Case {
        std::string text;
        K kind;
        std::string payload;
    };
    // A complete but unsupported CSI sequence is quoted whole. Where its form is not accepted, the
    // payload stops earlier: "\x1b[=5h" gives "\x1b[=5", and the unfinished "\x1b[12" gives just
    // "\x1b[". An OSC sequence runs to its terminator, and to the last one if several follow, so
    // the "b" between two terminators is part of the payload. Numbers out of range are reported as
    // Other, with the number in the message.
    const std::vector<Case> cases = {
        {"\x1b[2J", K::UnsupportedAnsiSequence, "\x1b[2J"},
        {"A\x1b[K", K::UnsupportedAnsiSequence, "\x1b[K"},
        {"\x1b[s", K::UnsupportedAnsiSequence, "\x1b[s"},
        {"\x1b[5n", K::UnsupportedAnsiSequence, "\x1b[5n"},
        {"\x1b[4h", K::UnsupportedAnsiSequence, "\x1b[4h"},
        {"\x1b[1 q", K::UnsupportedAnsiSequence, "\x1b[1 q"},
        {"\x1b[38m", K::UnsupportedAnsiSequence, "\x1b[38m"},
        {"\x1b[38;5m", K::UnsupportedAnsiSequence, "\x1b[38;5m"},
        {"\x1b[38;7;1m", K::UnsupportedAnsiSequence, "\x1b[38;7;1m"},
        {"\x1b[48;2;1;2m", K::UnsupportedAnsiSequence, "\x1b[48;2;1;2m"},
        {"\x1b[38;5;256m", K::Other, "invalid xterm color code in input: 256"},
        {"\x1b[38;5;300m", K::Other, "invalid xterm color code in input: 300"},
        {"\x1b[38;2;256;0;0m", K::Other, "invalid rgb color component in input: 256"},
        {"\x1b[48;2;0;0;1000m", K::Other, "invalid rgb color component in input: 1000"},
        {"\x1b[?25;7l", K::UnsupportedAnsiSequence, "\x1b[?25;7l"},
        {"\x1b[?1049h", K::UnsupportedAnsiSequence, "\x1b[?1049h"},
        {"\x1b[=5h", K::UnsupportedAnsiSequence, "\x1b[=5"},
        {"\x1b[1:2m", K::UnsupportedAnsiSequence, "\x1b[1:2"},
        {"\x1b[?31m", K::UnsupportedAnsiSequence, "\x1b[?31"},
        {"\x1b]0;title\x07X", K::UnsupportedAnsiSequence, "\x1b]0;title\x07"},
        {"\x1b]0;a\x1b\\b\x1b\\c", K::UnsupportedAnsiSequence, "\x1b]0;a\x1b\\b\x1b\\"},
        {"\x1b]0", K::UnsupportedAnsiSequence, "\x1b]"},
        {"A\x1b", K::UnsupportedAnsiSequence, "\x1b"},
        {"\x1b\nA", K::UnsupportedAnsiSequence, "\x1b"},
        {"\x1b[12", K::UnsupportedAnsiSequence, "\x1b["},
        {"\x1b[1\x01m", K::UnsupportedAnsiSequence, "\x1b["},
        {"\x1bM", K::UnsupportedAnsiSequence, "\x1bM"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_TRUE(p.error) << testing::PrintToString(c.text);
        EXPECT_EQ(p.error->kind, c.kind) << testing::PrintToString(c.text);
        EXPECT_EQ(p.error->payload, c.payload) << testing::PrintToString(c.text);
    }
}

TEST(InputParser, RefusesWhatWouldOverflowOrExhaustMemory) {
    const std::vector<std::string> texts = {
        "\x1b[99999999;99999999HX",       // ~10^16 filler cells
        "\x1b[99999999999999999999999m",  // beyond 64 bits
        "\x1b[9223372036854775807BX",     // the sum would overflow
        "\x1b[4097GX",                    // one column past the limit
        "\x1b[1024;1025HX",               // within both limits, too many cells
        "A\xff",                          // invalid UTF-8
        "\xc0\x80",                       // overlong encoding
        "\xed\xa0\x80",                   // surrogate
        std::string(5000, 'x'),           // a plain row past the column limit
    };
    for (const auto& t : texts) {
        const Parsed p = parse(t);
        // Must be an ASSERT: the lines after it read through the optional. Cutting the text to 40
        // bytes keeps a failure on the 5000-character row readable.
        ASSERT_TRUE(p.error) << testing::PrintToString(t.substr(0, 40));
        EXPECT_EQ(p.error->kind, InputError::Other);
        EXPECT_FALSE(p.error->payload.empty());
    }
    // A huge tab width is stopped at the column limit instead of writing its spaces.
    EXPECT_TRUE(parse("\t", std::uint64_t{1} << 40).error);
    // The leading CR sends the same tab down the escape-aware path, so the column limit is checked
    // on both paths.
    EXPECT_TRUE(parse("\r\t", std::uint64_t{1} << 40).error);
    // Right at the limits is still fine, and moving far up or left just clamps.
    EXPECT_FALSE(parse("\x1b[4096GX").error);
    EXPECT_FALSE(parse("\x1b[9223372036854775807AX\x1b[99999999DY").error);
}

TEST(InputParser, RefusesTextsPastTheCaps) {
    std::string overwrite;  // every record on one cell
    // Each "A\r" makes a record and returns to the first column, so this text reaches the record
    // cap exactly while filling a single cell. One more "A" goes past it.
    for (std::size_t i = 0; i < kMaxInputRecords; ++i) overwrite += "A\r";
    std::string rewrite;  // a row written again and again from home
    // One pass is 1003 bytes: three for the cursor home and 1000 letters. Dividing the cap by 1000
    // and adding one gives enough passes to make more records than allowed, whatever remainder the
    // division leaves.
    while (rewrite.size() < 1003 * (kMaxInputRecords / 1000 + 1))
        rewrite += "\x1b[H" + std::string(1000, 'B');
    const std::string records = "input text makes more than " + std::to_string(kMaxInputRecords) +
                                " characters";
    struct Case {
        std::string text;
        std::string message;
    };
    // The last case is over the cell cap by shape alone: 363 * 362 = 131406 cells are refused,
    // while 362 * 362 = 131044 are accepted below. Its single X shows that gaps opened by cursor
    // moves count as well.
    const std::vector<Case> cases = {
        {std::string(kMaxInputBytes + 1, 'x'),
         "input text is larger than " + std::to_string(kMaxInputBytes) + " bytes"},
        {overwrite + "A", records},
        {rewrite, records},
        {"\x1b[363;362HX", "input text is too large: 363 rows by 362 columns (at most " +
                                std::to_string(kMaxInputCells) + " cells)"},
    };
    for (const auto& c : cases) {
        const Parsed p = parse(c.text);
        ASSERT_TRUE(p.error) << c.message;
        EXPECT_EQ(p.error->display(), c.message);
    }
    // Right at the caps is still fine.
    EXPECT_FALSE(parse(overwrite).error);
    EXPECT_FALSE(parse("\x1b[362;362HX").error);
}

// The text is refused before room is reserved for it: the mapping is 1 GiB of address space
// that is never touched, so only a reservation sized from it could fail.
TEST(InputParser, TerminalRefusesAHugeTextBeforeReservingForIt) {
    const std::size_t size = std::size_t{1} << 30;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    TerminalConfig config;
    config.canvas_width = 10;
    config.canvas_height = 10;
    config.ignore_terminal_dimensions = true;
    auto t = Terminal::create(std::string_view(static_cast<const char*>(map), size), config);
    ::munmap(map, size);
    // The mapping is released before this check so that a failure does not leak it. The error is
    // therefore read after the text is gone and must not refer to its bytes.
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().display(),
              "input text is larger than " + std::to_string(kMaxInputBytes) + " bytes");
}

// Thousands of distinct colours, each used twice, and a table that already held an entry:
// first-use order and counts as a search from the front would give them.
TEST(InputParser, ColourTableOrderWithManyColours) {
    const int n = 3000;
    auto hex = [](int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02X%02X%02X", (i >> 16) & 255, (i >> 8) & 255, i & 255);
        return std::string(buf);
    };
    // Gives the same colour as hex(i) in escape form: i = 2999 is "000BB7" there and
    // "38;2;0;11;183" here.
    auto sgr = [](int i) {
        return "\x1b[38;2;" + std::to_string((i >> 16) & 255) + ";" +
               std::to_string((i >> 8) & 255) + ";" + std::to_string(i & 255) + "m";
    };
    std::string text = "\x1b[31mR";
    for (int i = 0; i < n; ++i) text += sgr(i) + "X";
    text += '\n';
    // The second row uses the colours in reverse, so the table's order must come from the first
    // use and not from the latest. Each row stays within the column limit, the longer one having
    // 3001 characters.
    for (int i = n - 1; i >= 0; --i) text += sgr(i) + "Y";

    std::vector<CharRecord> records;
    std::vector<InputColorText> texts;
    // The table starts with an entry, which parse() cannot set up, so the context is built by
    // hand. The parser must add to that entry: the R in colour 1 raises its count from 5 to 6.
    std::vector<InputColorCount> counts = {{Color::from_xterm(1), 5}};
    std::uint32_t next_id = 0;
    TerminalConfig config;
    config.tab_width = 4;
    InputParseCtx ctx{records, texts, next_id, counts, config};
    ASSERT_TRUE(parse_input(ctx, text));
    ASSERT_EQ(counts.size(), static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(counts[0].color, Color::from_xterm(1));
    EXPECT_EQ(counts[0].count, 6u);
    for (int i = 0; i < n; ++i) {
        const auto& entry = counts[static_cast<std::size_t>(i) + 1];
        // ASSERT stops at the first entry out of order; one shifted entry would otherwise fail for
        // each of those after it.
        ASSERT_EQ(entry.color.color_arg, ColorArg::hex_text(hex(i))) << i;
        EXPECT_EQ(entry.count, 2u) << i;
    }
}

// The check passes exactly when a terminal can be built from the text on a canvas that fits it.
TEST(InputParser, CheckAgreesWithTheTerminal) {
    const std::string none = "input text has no visible character";
    struct Case {
        std::string text;
        std::optional<std::string> error;
    };
    // An empty text passes, but a text of nothing but plain blanks does not, even though
    // parse_input accepts it and gives one space. A background colour makes a space count as
    // visible; bold alone does not.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"x", std::nullopt},
        {"\x1b[44m", std::nullopt},  // one coloured space
        {"\x1b[44m \x1b[0m\n", std::nullopt},
        {"  \x1b[1m\x1b[5Cx", std::nullopt},
        {" ", none},
        {"\n", none},
        {" \t\r\n  \n\n", none},
        {"\x1b[31m\x1b[0m\n", none},
        {"\x1b[5;5H\x1b[1m ", none},
        {"\x1b[2J", "Unsupported ANSI sequence in input data: \"\\u{1b}[2J\""},
        {std::string(kMaxInputBytes + 1, ' '),
         "input text is larger than " + std::to_string(kMaxInputBytes) + " bytes"},
    };
    TerminalConfig config;
    config.tab_width = 4;
    config.canvas_width = -1;
    config.canvas_height = -1;
    config.ignore_terminal_dimensions = true;
    for (const auto& c : cases) {
        const auto what = testing::PrintToString(c.text.substr(0, 20));
        const auto err = check_input_text(c.text, config);
        EXPECT_EQ(err ? std::optional(err->display()) : std::nullopt, c.error) << what;
        // Ties the two together: a rule added to check_input_text or to Terminal::create alone
        // makes this fail for the texts it affects.
        EXPECT_EQ(Terminal::create(c.text, config).ok(), !err) << what;
    }
}

TEST(InputParser, CsiParams) {
    struct Case {
        const char* p;
        std::vector<std::int64_t> v;
    };
    // A missing number counts as 0 on either side of a separator, so "5;" gives two values, yet an
    // empty string gives no values at all rather than a single 0.
    for (const auto& c : std::vector<Case>{
             {"", {}}, {";5", {0, 5}}, {"5;", {5, 0}}, {"1;;3", {1, 0, 3}}, {"007", {7}}}) {
        auto r = parse_csi_params(c.p);
        ASSERT_TRUE(r) << c.p;
        EXPECT_EQ(r.value(), c.v) << c.p;
    }
}

TEST(InputError, DisplayQuotesTheSequence) {
    EXPECT_EQ(InputError::unsupported("\x1b[2J").display(),
              "Unsupported ANSI sequence in input data: \"\\u{1b}[2J\"");
    // Errors of kind Other show their payload as it is, without the prefix and quoting that an
    // unsupported sequence gets.
    EXPECT_EQ(InputError::other("invalid xterm color code in input: 300").display(),
              "invalid xterm color code in input: 300");
    struct Case {
        std::string in;
        std::string out;
    };
    // Control characters and a combining accent are escaped, while a printable character such as
    // "\xc3\xa9" is kept and an invalid byte becomes U+FFFD. Single quotes stay bare. The explicit
    // length 4 is needed because the string would otherwise end at its NUL.
    const std::vector<Case> cases = {
        {"a\"b\\c'", "\"a\\\"b\\\\c'\""},  {std::string("\t\r\n\0", 4), "\"\\t\\r\\n\\0\""},
        {"\x07\x7f", "\"\\u{7}\\u{7f}\""}, {"\xc3\xa9", "\"\xc3\xa9\""},
        {"e\xcc\x81", "\"e\\u{301}\""},    {"\xc2\x9b", "\"\\u{9b}\""},
        {"\xff", "\"\xef\xbf\xbd\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_text(c.in), c.out) << c.out;
}

}  // namespace
}  // namespace rilk
