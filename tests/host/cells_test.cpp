#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "vt/cells.hpp"

namespace ssaver {
namespace {

constexpr Rgb kRed{255, 0, 0};

struct Grid {
    Grid(int c, int r) : cols(c), rows(r), cells(static_cast<std::size_t>(c * r)) {}
    bool apply(std::string_view text) {
        auto result = apply_frame_text(cells, text, cols, rows);
        EXPECT_TRUE(result.ok());
        return result.ok() && result.value();
    }
    const Cell& at(int row, int col) const {
        return cells[static_cast<std::size_t>(row * cols + col)];
    }
    std::u32string row_text(int row) const {
        std::u32string out;
        for (int c = 0; c < cols; ++c) out += at(row, c).ch;
        return out;
    }
    int cols;
    int rows;
    std::vector<Cell> cells;
};

TEST(ApplyFrameText, TooSmallBufferIsAnErrorAndWritesNothing) {
    std::vector<Cell> cells(5);
    auto result = apply_frame_text(cells, "abc", 3, 2);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), "cell buffer too small");
    EXPECT_EQ(cells[0].ch, U' ');
    EXPECT_FALSE(apply_frame_text(cells, "", 3, 2).ok());
    // Sizes below 2 count as 1, so one cell is enough.
    std::vector<Cell> one(1);
    auto tiny = apply_frame_text(one, "xy", 0, -4);
    ASSERT_TRUE(tiny.ok());
    EXPECT_EQ(one[0].ch, U'x');
}

TEST(ApplyFrameText, ChangedFlagReportsRealChangesOnly) {
    Grid g(4, 2);
    EXPECT_FALSE(g.apply(""));
    EXPECT_FALSE(g.apply("    "));  // default cells already hold spaces
    EXPECT_TRUE(g.apply("ab\ncd"));
    EXPECT_FALSE(g.apply("ab\ncd"));
    // The grid is not cleared first: a shorter frame leaves the rest alone.
    EXPECT_TRUE(g.apply("x"));
    EXPECT_EQ(g.row_text(0), U"xb  ");
    EXPECT_EQ(g.row_text(1), U"cd  ");
    // A colour change alone is a change.
    EXPECT_TRUE(g.apply("\x1b[48;2;0;0;1mx"));
}

TEST(ApplyFrameText, LinesClipAndControlBytes) {
    Grid g(3, 2);
    g.apply("abcdef\r\nA\tB\rZ\x01");
    EXPECT_EQ(g.row_text(0), U"abc");
    EXPECT_EQ(g.row_text(1), U"ZB ");
    // Rows beyond the grid are dropped.
    EXPECT_FALSE(g.apply("abc\nZB\nqqq"));
}

TEST(ApplyFrameText, ColoursAreFreshPerCallAndTakeLow8Bits) {
    Grid g(6, 1);
    g.apply("\x1b[38;2;255;0;0mAB\x1b[0mC\x1b[38;2;300;0;0;48;2;1;2;259mD");
    EXPECT_EQ(g.at(0, 0).fg, kRed);
    EXPECT_EQ(g.at(0, 0).bg, kDefaultBg);
    EXPECT_EQ(g.at(0, 1).fg, kRed);
    EXPECT_EQ(g.at(0, 2).fg, kDefaultFg);
    EXPECT_EQ(g.at(0, 3).fg, (Rgb{44, 0, 0}));
    EXPECT_EQ(g.at(0, 3).bg, (Rgb{1, 2, 3}));
    g.apply("\x1b[38;2;255;0;0mA");
    g.apply("    E");
    EXPECT_EQ(g.at(0, 4).fg, kDefaultFg);
}

TEST(ApplyFrameText, AttributeSequences) {
    struct Case {
        const char* text;
        Rgb fg;
        Rgb bg = kDefaultBg;
    };
    const Case cases[] = {
        {"\x1b[38;2;255;0;0mX", kRed},
        {"\x1b[48;2;255;0;0mX", kDefaultFg, kRed},
        {"\x1b[38;2;255;0;0;48;2;1;2;3m\x1b[0mX", kDefaultFg},
        {"\x1b[38;2;255;0;0m\x1b[00mX", kDefaultFg},
        {"\x1b[38;2;1000;0;0mX", Rgb{232, 0, 0}},  // four digits: low 8 bits still
        {"\x1b[38;2;;2;3mX", Rgb{0, 2, 3}},        // an empty parameter counts as 0
        {"\x1b[28;2;1;2;3mX", kDefaultFg},
        {"\x1b[38;2;255;0;0m\x1b[mX", kDefaultFg},        // empty parameter list resets
        {"\x1b[38;2;255;0;0;1mX", kRed},                  // other attributes are ignored
        {"\x1b[38;2;255;0mX", kDefaultFg},                // too few parameters: 0 resets
        {"\x1b[38;2;255;0;0m\x1b[38;5;0mX", kDefaultFg},  // 256-colour form: the 0 resets
        {"\x1b[38;2;255;0;0m\x1b[38;5;9mX", kRed},
        {"\x1b[38;2;255;0;0;mX", kRed},  // trailing empty parameter is not counted
        {"\x1b[38;2;1;2;3;38;2;4;5;6mX", Rgb{4, 5, 6}},
        {"\x1b[38;2;12;345;6mX", Rgb{12, 89, 6}},
        {"\x1b[48;2;200;7;80mX", kDefaultFg, Rgb{200, 7, 80}},
        {"\x1b[38;2;1;2;3;4mX", Rgb{1, 2, 3}},
        {"\x1b[38;2;1;;3mX", Rgb{1, 0, 3}},
        {"\x1b[38;2;1;2;3xX", kDefaultFg},  // another final byte
    };
    for (const auto& c : cases) {
        // Also with more text after the cell (on a row below the grid), as a colour is read
        // another way when the text goes on.
        for (const std::string& text :
             {std::string(c.text), c.text + std::string("\n") + std::string(20, 'y')}) {
            Grid g(1, 1);
            g.apply(text);
            EXPECT_EQ(g.at(0, 0).ch, U'X') << text;
            EXPECT_EQ(g.at(0, 0).fg, c.fg) << text;
            EXPECT_EQ(g.at(0, 0).bg, c.bg) << text;
        }
    }
}

TEST(ApplyFrameText, CursorPositioningIsClamped) {
    struct Case {
        const char* seq;
        int row;
        int col;
    };
    const Case cases[] = {
        {"\x1b[5;10H", 4, 9}, {"\x1b[H", 0, 0},
        {"\x1b[0;0H", 0, 0},  {"\x1b[3f", 2, 0},
        {"\x1b[;4H", 0, 3},   {"\x1b[4294967295;2H", 0, 1},  // -1 as signed: clamped to 0
    };
    for (const auto& c : cases) {
        Grid g(12, 6);
        g.apply(std::string("zz\n") + c.seq + "#");
        int found_row = -1, found_col = -1;
        for (int r = 0; r < g.rows; ++r)
            for (int col = 0; col < g.cols; ++col)
                if (g.at(r, col).ch == U'#') found_row = r, found_col = col;
        EXPECT_EQ(found_row, c.row) << c.seq + 1;
        EXPECT_EQ(found_col, c.col) << c.seq + 1;
    }
    // Outside the grid nothing is written, and the changed flag stays false.
    Grid g(4, 2);
    EXPECT_FALSE(g.apply("\x1b[3;1HA\x1b[1;5HB\x1b[2147483647;2147483647HC"));
}

TEST(ApplyFrameText, EraseSequences) {
    Grid g(4, 3);
    g.apply("\x1b[48;2;9;9;9mabcd\nefgh\nijkl");
    for (const char* clear : {"\x1b[2J", "\x1b[J"}) {
        Grid h = g;
        EXPECT_TRUE(h.apply(std::string(clear) + "Z"));
        EXPECT_EQ(h.row_text(0), U"Z   ");
        EXPECT_EQ(h.at(0, 1), kDefaultCell);
        EXPECT_EQ(h.row_text(2), U"    ");
    }
    // Colours survive J; clearing an already clear grid is no change.
    Grid h(2, 1);
    h.apply("\x1b[38;2;255;0;0m\x1b[JQ");
    EXPECT_EQ(h.at(0, 0).fg, kRed);
    Grid blank(2, 2);
    EXPECT_FALSE(blank.apply("\x1b[J\x1b[K"));

    // K clears from the cursor to the row's end and does not move the cursor.
    Grid k = g;
    EXPECT_TRUE(k.apply("\x1b[2;3H\x1b[1KX"));
    EXPECT_EQ(k.row_text(0), U"abcd");
    EXPECT_EQ(k.row_text(1), U"efX ");
    EXPECT_EQ(k.at(1, 3), kDefaultCell);
    Grid beyond = g;
    EXPECT_FALSE(beyond.apply("\x1b[2;9H\x1b[K\x1b[7;1H\x1b[K"));
}

TEST(ApplyFrameText, EscapesThatAreNotSequences) {
    struct Case {
        std::string text;
        std::u32string row;
    };
    const Case cases[] = {
        {"\x1b"
         "7a",
         U"7a     "},
        {"a\x1b", U"a      "},
        {"\x1b[?25hX", U"25hX   "},  // '?' is the final byte
        {"ab\x1b[12;", U"ab     "},  // text ends inside the sequence
        {"ab\x1b[", U"ab     "},
        {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18mY", U"Y      "},
    };
    for (const auto& c : cases) {
        Grid g(7, 1);
        g.apply(c.text);
        EXPECT_EQ(g.row_text(0), c.row);
    }
}

TEST(ApplyFrameText, Utf8DecodingAndInvalidBytes) {
    struct Case {
        std::string text;
        std::u32string row;
    };
    const Case cases[] = {
        {"\xe2\x94\x80\xf0\x9f\x98\x80\xc3\xa9", U"\u2500\U0001F600\u00e9   "},
        {"\xe2"
         "A",
         U"\uFFFDA    "},
        {"\xe2\x94"
         "A",
         U"\uFFFDA    "},
        {"\xf0\x9f\x98"
         "A",
         U"\uFFFDA    "},
        {"\xe2\xe2\x94\x80", U"\uFFFD\u2500    "},          // the bad byte is read afresh
        {"\xe2\x94", U"\uFFFD     "},                       // ends mid-character
        {"\xed\xa0\x80", U"\uFFFD     "},                   // a surrogate
        {"\xf4\x90\x80\x80", U"\uFFFD     "},               // above U+10FFFF
        {"\xc0\x80", std::u32string(1, U'\0') + U"     "},  // over-long forms are accepted
        {"\x80\xbf\xf8\xff\x7f", U"\u0080\u00bf\u00f8\u00ff\u007f "},
    };
    for (const auto& c : cases) {
        Grid g(6, 1);
        g.apply(c.text);
        EXPECT_EQ(g.row_text(0), c.row);
    }
}

// Applying a sequence of frames through FrameTextApplier must leave the same cells and report
// the same changes as parsing every frame whole.
void expect_same_as_whole(const std::vector<std::string>& frames, int cols, int rows) {
    std::vector<Cell> whole(static_cast<std::size_t>(cols * rows));
    std::vector<Cell> reused(whole.size());
    FrameTextApplier applier;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto expected = apply_frame_text(whole, frames[i], cols, rows);
        auto got = applier.apply(reused, frames[i], cols, rows);
        ASSERT_TRUE(expected.ok() && got.ok());
        EXPECT_EQ(got.value(), expected.value()) << "frame " << i;
        EXPECT_EQ(reused, whole) << "frame " << i;
    }
}

// The rows of a frame text, bottom row first, as the engine hands them over.
std::vector<std::string> rows_of(const std::string& text) {
    std::vector<std::string> rows(1);
    for (const char b : text) {
        if (b == '\n')
            rows.emplace_back();
        else
            rows.back() += b;
    }
    return {rows.rbegin(), rows.rend()};
}

// The same through apply_rows, each frame a row at a time with the rows that differ from the
// last frame's marked rewritten (and now and then one that does not); now and then a frame
// comes whole, as an effect's own text, or names a text before it that is not the last one.
// Every row whose cells change must be stamped with the write.
void expect_rows_same_as_whole(const std::vector<std::string>& frames, int cols, int rows) {
    std::mt19937 rng(3);
    std::vector<Cell> whole(static_cast<std::size_t>(cols * rows));
    std::vector<Cell> reused(whole.size());
    FrameTextApplier applier;
    RowChanges changes;
    changes.restart(static_cast<std::size_t>(rows));
    std::vector<std::string> last;
    std::uint64_t id = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        auto expected = apply_frame_text(whole, frames[i], cols, rows);
        const std::vector<Cell> before = reused;
        const std::uint64_t write_before = changes.write;
        Result<bool> got = false;
        if (rng() % 16 == 0) {
            got = applier.apply(reused, frames[i], cols, rows, &changes);
            ++id;
        } else {
            const std::vector<std::string> now = rows_of(frames[i]);
            std::vector<std::uint64_t> rewritten((now.size() + 63) / 64, 0);
            std::vector<RowKept> kept(now.size());
            for (std::size_t k = 0; k < now.size(); ++k) {
                if (now.size() != last.size() || now[k] != last[k] || rng() % 8 == 0)
                    rewritten[k / 64] |= std::uint64_t{1} << (k % 64);
                // The bytes a row shares with its last text at its start and at its end, or
                // fewer of them now and then, as the engine may tell less than all.
                const std::string_view then =
                    k < last.size() ? std::string_view(last[k]) : std::string_view();
                const std::size_t both = std::min(now[k].size(), then.size());
                std::size_t head = 0, tail = 0;
                while (head < both && now[k][head] == then[head]) ++head;
                while (tail < both - head &&
                       now[k][now[k].size() - 1 - tail] == then[then.size() - 1 - tail])
                    ++tail;
                if (rng() % 4 == 0) head = rng() % (head + 1);
                if (rng() % 4 == 0) tail = rng() % (tail + 1);
                kept[k] = {head, now[k].size() - tail,
                           then.substr(head, then.size() - tail - head)};
            }
            const std::uint64_t previous = rng() % 16 == 0 ? 0 : id;
            const FrameRows frame{now, rewritten, previous, ++id, frames[i].size(), kept};
            got = applier.apply_rows(reused, frame, cols, rows, &changes);
            last = now;
        }
        ASSERT_TRUE(expected.ok() && got.ok());
        EXPECT_EQ(got.value(), expected.value()) << "frame " << i;
        ASSERT_EQ(reused, whole) << "frame " << i;
        for (int r = 0; r < rows; ++r) {
            const auto row = [&](const std::vector<Cell>& g) {
                return std::vector<Cell>(g.begin() + r * cols, g.begin() + (r + 1) * cols);
            };
            if (row(before) != row(reused)) {
                EXPECT_GT(changes.rows[static_cast<std::size_t>(r)], write_before)
                    << "frame " << i << " row " << r;
            }
        }
    }
}

TEST(FrameTextApplier, UnchangedRowsGiveTheCellsOfAWholeParse) {
    const std::string red = "\x1b[38;2;255;0;0m";
    const std::string blue = "\x1b[38;2;0;0;255m";
    const std::vector<std::vector<std::string>> sequences = {
        // The colours in force at a row's start carry over from the row before.
        {red + "A\nB", blue + "A\nB", blue + "A\nC", red + "A\nC"},
        // A cursor move or clear in the text before may have written over an unchanged row.
        {"ab\ncd\x1b[1;1HX", "ab\ncd", "ab\ncd"},
        {"ab\ncd", "ab\ncd\x1b[1;1HX", "ab\ncd"},
        {"ab\ncd", "ab\ncd\x1b[2J", "ab\ncd"},
        {"ab\ncd", "ab\ncd\x1b[1;1H\x1b[K", "ab\ncd"},
        // A line feed eaten as a sequence's final byte does not end the row.
        {"\x1b[38\nA\nB", "\x1b[38\nA\nC", "\x1b[38\nX\nC"},
        // Fewer rows, more rows, a trailing line feed, rows beyond the grid.
        {"ab\ncd\nef", "ab\ncd", "ab\ncd\n", "ab\ncd\nef\ngh", "ab\ncd\nxx\ngh", "ab"},
        // A character cut by the end of a row, and the same row whole.
        {"a\xe2\nb", "a\xe2\x94\x80\nb", "a\xe2\nb"},
        // After a carriage return a repeated character lands in another column.
        {"abc\nx", "ab\rc\nx", "abc\nx", "ab\rc\nx", "ab\rc\ny"},
        // Characters of other lengths before a repeated one.
        {red + "a" + blue + "b\nx", "a" + blue + "b\nx", red + "a" + blue + "b\nx"},
    };
    for (const auto& frames : sequences) {
        expect_same_as_whole(frames, 3, 3);
        expect_rows_same_as_whole(frames, 3, 3);
    }
    // In a row of characters that look alike, bytes further on that repeat the last text's
    // are not those of the same columns.
    const std::string cell = red + "a\x1b[0m";
    expect_same_as_whole({"aaaab", "baaab", "aaaab"}, 6, 1);
    expect_same_as_whole({cell + cell + cell + cell + "b", "b" + cell + cell + cell + "b"}, 6, 1);
}

TEST(FrameTextApplier, RandomFramesWithMostlyRepeatedParts) {
    // Rows of a few fragments each, drawn from a small pool, so that most rows and most
    // characters repeat those of the frame before; the pool holds fragments of other lengths,
    // colours that run on past a character or a row, carriage returns, cursor moves, clears,
    // cut characters and sequences that swallow the line feed.
    const std::vector<std::string> pool = {
        "a",
        "b",
        "\x1b[38;2;1;2;3mab\x1b[0m",
        "\x1b[38;2;1;2;3mc\x1b[0m",
        "\x1b[48;2;9;9;9mx",
        "\x1b[0mz",
        "\r",
        "q\x1b[2;2HW",
        "\x1b[K",
        "\x1b[J",
        "\xe2\x94\x80",
        "\xe2",
        "\x1b",
        "\x1b[38;2;5;5;5",
        "",
    };
    std::mt19937 rng(7);
    std::vector<std::string> frames;
    std::vector<std::vector<std::size_t>> rows(5, std::vector<std::size_t>(5, 0));
    // Now and then a text has fewer or more rows than the one before, so that a row may follow
    // texts that did not have it.
    std::size_t row_count = 4;
    for (int f = 0; f < 2000; ++f) {
        if (rng() % 16 == 0) row_count = 1 + rng() % rows.size();
        std::string text;
        for (std::size_t r = 0; r < row_count; ++r) {
            if (r > 0) text += '\n';
            for (std::size_t& fragment : rows[r]) {
                if (rng() % 8 == 0) fragment = rng() % pool.size();
                text += pool[fragment];
            }
        }
        frames.push_back(text);
    }
    expect_same_as_whole(frames, 6, 3);
    expect_rows_same_as_whole(frames, 6, 3);
}

TEST(FrameTextApplier, RepeatedCharacterStringsReadAsThemselves) {
    // Strings of characters that repeat along a row and from frame to frame, with one byte
    // changed late in them, after a reset or not, around attributes that change nothing, and
    // with characters of two and four bytes or cut short. Each row runs on long enough for
    // every string in it to be looked up.
    const auto cell = [](const std::string& colour, const std::string& symbol) {
        return "\x1b[0m\x1b[38;2;" + colour + "m" + symbol;
    };
    const std::string tail = "\x1b[0m" + std::string(40, 'z');
    const std::string c = "100;200;255", light = "\xe2\x96\x91", medium = "\xe2\x96\x92";
    const std::string no_reset = "\x1b[38;2;100;200;250mX";
    const std::string first = cell(c, light) + cell(c, light) + cell(c, medium) + cell(c, light) +
                              tail + "\n" + "\x1b[48;2;9;9;9mA" + no_reset + "\x1b[0mB" + no_reset +
                              tail + "\n" + "\x1b[0m\x1b[1m\x1b[38;2;1;2;3mA" +
                              "\x1b[0m\x1b[22m\x1b[38;2;1;2;3mA" + cell(c, "\xc3\xa9") +
                              cell("1;2;3", "\xf0\x9f\x98\x80") + cell(c, "\xc3") + "A" + tail;
    const std::string second = cell(c, medium) + cell(c, light) + cell(c, light) + cell(c, medium) +
                               tail + "\n" + "\x1b[0mB" + no_reset + "\x1b[48;2;9;9;9mA" +
                               no_reset + tail + "\n" + "\x1b[0m\x1b[22m\x1b[38;2;1;2;4mA" +
                               "\x1b[0m\x1b[1m\x1b[38;2;1;2;3mA" + cell(c, "\xc3") + "A" +
                               cell(c, "\xc3\xa9") + cell("1;2;3", "\xf0\x9f\x98\x81") + tail;
    const std::vector<std::string> frames = {first, second, first, second, second};
    expect_same_as_whole(frames, 8, 3);
    expect_rows_same_as_whole(frames, 8, 3);
}

TEST(FrameTextApplier, TheSpareTextIsFreeToWriteOver) {
    FrameTextApplier applier;
    std::vector<Cell> cells(6), whole(6);
    ASSERT_TRUE(applier.apply(cells, "abc\ndef", 3, 2).ok());
    ASSERT_TRUE(applier.apply(cells, "abc\nxyz", 3, 2).ok());
    // The next text is written into the spare one, as the driver does; the last one still
    // decides what is passed over.
    std::string text = applier.take_spare_text();
    text.assign("abc\nxyQ");
    ASSERT_TRUE(applier.apply(cells, std::move(text), 3, 2).ok());
    ASSERT_TRUE(apply_frame_text(whole, "abc\nxyQ", 3, 2).ok());
    EXPECT_EQ(cells, whole);
}

TEST(FrameTextApplier, AnotherGridIsParsedWhole) {
    FrameTextApplier applier;
    std::vector<Cell> a(4), b(4);
    ASSERT_TRUE(applier.apply(a, "ab\ncd", 2, 2).value());
    EXPECT_TRUE(applier.apply(b, "ab\ncd", 2, 2).value());
    EXPECT_EQ(b, a);
    // The same cells seen as another shape.
    EXPECT_TRUE(applier.apply(b, "ab\ncd", 1, 4).value());
    EXPECT_EQ(b[1].ch, U'c');
    EXPECT_FALSE(applier.apply(b, "ab\ncd", 3, 2).ok());
}

}  // namespace
}  // namespace ssaver
