/*
 * Checks how a terminal picks characters by kind, puts them in a reading, alternating or random
 * order, and splits them into groups by column, row, diagonal or distance from the text centre.
 * Most tests build a context from a short text, ask for ids and turn them into a string of symbols
 * to compare with a written answer. The larger canvases are checked by rule instead, with a sort
 * or a key worked out in the test. Two cases go further: work that is paused through a global
 * hook, and a canvas too wide for its keys.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "engine/ctx.hpp"
#include "engine/selection.hpp"
#include "utils/pause_point.hpp"

namespace rilk {
namespace {

EngineCtx make_ctx(std::string_view text, std::int64_t width = -1, std::int64_t height = -1,
                   Anchor anchor = Anchor::SW) {
    TerminalConfig config;
    config.canvas_width = width;
    config.canvas_height = height;
    config.anchor_text = anchor;
    InputResult<EngineCtx> made =
        EngineCtx::create(text, config, Rng::from_seed(11), Clock::virtual_clock(0.0, 1.0 / 120.0));
    if (!made) ADD_FAILURE() << made.error().display();
    return std::move(made).value();
}

std::string symbols(const EngineCtx& ctx, const std::vector<CharId>& ids) {
    std::string out;
    for (const CharId id : ids) out += ctx.terminal.character(id).symbol;
    return out;
}

// Groups written as "[CA][B]".
std::string symbols(const EngineCtx& ctx, const std::vector<std::vector<CharId>>& groups) {
    std::string out;
    // The brackets make group borders part of the comparison, and an empty group would show up as
    // "[]".
    for (const auto& g : groups) out += "[" + symbols(ctx, g) + "]";
    return out;
}

// Coordinates are (column, row), counted from 1 at the bottom left, so a higher row lies nearer
// the top. In "AB\nC" the A is at (1,2) and the C at (1,1).
Coord input_coord(const EngineCtx& ctx, CharId id) {
    return ctx.terminal.character(id).input_coord;
}

constexpr CharacterSelection kInput = CharacterSelection::input_only();

struct OrderCase {
    std::string_view text;
    CharacterOrder order;
    std::string_view expected;
};

TEST(CharacterOrder, OrdersOfSmallTexts) {
    // A B on the upper row, C below A.
    const OrderCase cases[] = {
        {"AB\nC", CharacterOrder::top_to_bottom_left_to_right, "ABC"},
        {"AB\nC", CharacterOrder::bottom_to_top_right_to_left, "CBA"},
        {"AB\nC", CharacterOrder::bottom_to_top_left_to_right, "CAB"},
        {"AB\nC", CharacterOrder::top_to_bottom_right_to_left, "BAC"},
        {"AB\nC", CharacterOrder::ends_to_middle, "ACB"},
        {"AB\nC", CharacterOrder::middle_to_ends, "BCA"},
        {"abcde", CharacterOrder::ends_to_middle, "aebdc"},
        {"abcde", CharacterOrder::middle_to_ends, "cdbea"},
        {"abcdef", CharacterOrder::ends_to_middle, "afbecd"},
        {"ab\ncd\nef", CharacterOrder::bottom_to_top_left_to_right, "efcdab"},
    };
    // The alternating orders take the reading order from both ends in turn: "abcde" gives a, e, b,
    // d, c. The order from the middle is exactly that list backwards: c, d, b, e, a.
    for (const OrderCase& c : cases) {
        EngineCtx ctx = make_ctx(c.text);
        const std::size_t before = ctx.rng.index();
        EXPECT_EQ(symbols(ctx, ctx.terminal.characters_in_order(ctx.rng, kInput, c.order)),
                  c.expected)
            << c.text << " order " << static_cast<int>(c.order);
        EXPECT_EQ(ctx.rng.index(), before) << "only the random order draws";
    }
}

// The row orders of a selection equal a stable sort of it by row, then column, whether the
// selection comes in reading order (input only) or not (fills and added characters after the
// input), and ties keep their earlier order; also with an added character far off the canvas,
// where the rows and columns are too far apart to be sorted by counting.
TEST(CharacterOrder, RowOrdersAreStableSortsOfTheSelection) {
    for (const bool far_one : {false, true}) {
        EngineCtx ctx = make_ctx("ab\ncd\nef", 4, 4);
        Terminal& t = ctx.terminal;
        // Two added characters on input cells, one of them earlier in the reading order.
        t.add_character("y", input_coord(ctx, t.input_ids[3]));
        // Each added character shares its cell with an input character, which produces ties in
        // both row and column. The added ones come later in the selection, so a stable order keeps
        // the input character first.
        t.add_character("z", input_coord(ctx, t.input_ids[0]));
        if (far_one) t.add_character("w", Coord{-3, 1'000'000});
        for (const CharacterSelection selection : {kInput, CharacterSelection::whole_canvas(),
                                                   CharacterSelection{true, true, true, true}}) {
            for (const bool top_first : {true, false}) {
                std::vector<CharId> expected = t.select_characters(selection);
                std::stable_sort(expected.begin(), expected.end(), [&](CharId x, CharId y) {
                    const Coord a = input_coord(ctx, x), b = input_coord(ctx, y);
                    // Rows grow upwards, so starting at the top means descending rows. Columns
                    // ascend in both directions, which is why one order is not the reverse of the
                    // other.
                    if (a.row != b.row) return top_first ? a.row > b.row : a.row < b.row;
                    return a.column < b.column;
                });
                const CharacterOrder order = top_first
                                                 ? CharacterOrder::top_to_bottom_left_to_right
                                                 : CharacterOrder::bottom_to_top_left_to_right;
                EXPECT_EQ(symbols(ctx, t.characters_in_order(ctx.rng, selection, order)),
                          symbols(ctx, expected))
                    << top_first << " far " << far_one;
            }
        }
    }
}

TEST(CharacterOrder, RandomIsASeededPermutation) {
    EngineCtx a = make_ctx("abcdefgh\nijklmnop");
    EngineCtx b = make_ctx("abcdefgh\nijklmnop");
    const auto pa = a.terminal.characters_in_order(a.rng, kInput, CharacterOrder::random);
    const auto pb = b.terminal.characters_in_order(b.rng, kInput, CharacterOrder::random);
    EXPECT_EQ(pa, pb);
    // Sorting the letters shows that each of the sixteen is there once. The check below it, that
    // the order did change, is repeatable because the seed is fixed.
    std::string sorted = symbols(a, pa);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, "abcdefghijklmnop");
    EXPECT_NE(symbols(a, pa), "abcdefghijklmnop");
}

TEST(CharacterOrder, EmptySelectionGivesNothingAndDrawsNothing) {
    EngineCtx ctx = make_ctx("AB\nC");
    // A default selection chooses no kind at all. Even the random order must then leave the
    // generator where it was, or later draws would shift.
    const CharacterSelection none{};
    const std::size_t before = ctx.rng.index();
    EXPECT_TRUE(ctx.terminal.select_characters(none).empty());
    EXPECT_TRUE(ctx.terminal.characters_in_order(ctx.rng, none, CharacterOrder::random).empty());
    EXPECT_TRUE(ctx.terminal.characters_in_groups(none, CharacterGroup::center_to_outside).empty());
    EXPECT_EQ(ctx.rng.index(), before);
}

TEST(CharacterSelection, ConcatenatesTheChosenKindsInTheirOwnOrder) {
    // 2x2 text at the bottom left of a 3x3 canvas: inner fill (2,1), outer fill column 3 and
    // row 3, and one added character.
    EngineCtx ctx = make_ctx("ab\nc", 3, 3);
    const CharId added = ctx.terminal.add_character("z", Coord{9, 9});
    const Terminal& t = ctx.terminal;
    std::vector<CharId> expected = t.input_ids;
    expected.insert(expected.end(), t.outer_fill_ids.begin(), t.outer_fill_ids.end());
    expected.push_back(added);
    // The four flags stand for input, inner fill, outer fill and added characters, and the result
    // follows that sequence. The added one counts although (9,9) is off the canvas. On the canvas
    // itself, 3 input, 1 inner and 5 outer characters make up the 9 cells.
    EXPECT_EQ(t.select_characters({true, false, true, true}), expected);
    EXPECT_EQ(t.select_characters({false, true, false, false}), t.inner_fill_ids);
    EXPECT_EQ(t.inner_fill_ids.size(), 1u);
    EXPECT_EQ(t.outer_fill_ids.size(), 5u);
}

struct GroupCase {
    CharacterGroup group;
    std::string_view expected;
};

TEST(CharacterGroups, EveryGroupingOfASmallText) {
    // A (1,2), B (2,2), C (1,1); the text centre is (1,1).
    const GroupCase cases[] = {
        {CharacterGroup::column_left_to_right, "[CA][B]"},
        {CharacterGroup::column_right_to_left, "[B][CA]"},
        {CharacterGroup::row_top_to_bottom, "[AB][C]"},
        {CharacterGroup::row_bottom_to_top, "[C][AB]"},
        {CharacterGroup::diagonal_bottom_left_to_top_right, "[C][A][B]"},
        {CharacterGroup::diagonal_top_right_to_bottom_left, "[B][A][C]"},
        {CharacterGroup::diagonal_top_left_to_bottom_right, "[A][CB]"},
        {CharacterGroup::diagonal_bottom_right_to_top_left, "[CB][A]"},
        {CharacterGroup::center_to_outside, "[C][A][B]"},
        {CharacterGroup::outside_to_center, "[B][A][C]"},
    };
    // The keys behind the answers: column plus row is 2 for C, 3 for A and 4 for B; column minus
    // row is -1 for A and 0 for both B and C; the distance is 0 for C, 1 for A and 2 for B. Inside
    // a group the lower row comes first, hence "[CB]" and "[CA]", whichever way the groups run.
    EngineCtx ctx = make_ctx("AB\nC");
    for (const GroupCase& c : cases)
        EXPECT_EQ(symbols(ctx, ctx.terminal.characters_in_groups(kInput, c.group)), c.expected)
            << static_cast<int>(c.group);
}

TEST(CharacterGroups, NoGroupForAnEmptyColumnOrDistance) {
    // a (1,4), b (3,4), c (1,1), text centre (2,2): column 2 and the distances 0 and 1 hold
    // no input character.
    EngineCtx ctx = make_ctx("a b\n\n\nc");
    EXPECT_EQ(symbols(ctx, ctx.terminal.characters_in_groups(kInput,
                                                             CharacterGroup::column_left_to_right)),
              "[ca][b]");
    // The distance is the sum of both offsets: c has 1 + 1 = 2, a has 1 + 2 = 3 and b has 1 + 2 =
    // 3. The first group is therefore distance 2, with no empty ones ahead of it.
    EXPECT_EQ(
        symbols(ctx, ctx.terminal.characters_in_groups(kInput, CharacterGroup::center_to_outside)),
        "[c][ab]");
}

TEST(CharacterGroups, RingsAroundTheTextCentreOfTheWholeCanvas) {
    // A 6x3 text centred on a 20x10 canvas has its centre at (10, 6).
    EngineCtx ctx = make_ctx("abcdef\nghijkl\nmnopqr", 20, 10, Anchor::C);
    ASSERT_EQ(ctx.terminal.canvas.text_center, (Coord{10, 6}));
    const auto out = ctx.terminal.characters_in_groups(CharacterSelection::whole_canvas(),
                                                       CharacterGroup::center_to_outside);
    ASSERT_GE(out.size(), 2u);
    ASSERT_EQ(out[0].size(), 1u);
    EXPECT_EQ(input_coord(ctx, out[0][0]), (Coord{10, 6}));
    std::vector<Coord> ring;
    for (const CharId id : out[1]) ring.push_back(input_coord(ctx, id));
    // Bottom row first, each row from the left.
    EXPECT_EQ(ring, (std::vector<Coord>{{10, 5}, {9, 6}, {11, 6}, {10, 7}}));
    // The farthest corner, (20, 1) at distance 15, comes last.
    EXPECT_EQ(out.size(), 16u);
    // Only one corner is that far out: (20,1) has 10 + 5 = 15, while (1,1) and (20,10) have 14 and
    // (1,10) has 13. Distances 0 to 15 give the 16 groups.
    EXPECT_EQ(out.back().size(), 1u);
    EXPECT_EQ(input_coord(ctx, out.back()[0]), (Coord{20, 1}));

    auto reversed = ctx.terminal.characters_in_groups(CharacterSelection::whole_canvas(),
                                                      CharacterGroup::outside_to_center);
    // Just the sequence of groups is turned round. The order inside each group is the same in both
    // directions, so the lists match without touching the groups themselves.
    std::reverse(reversed.begin(), reversed.end());
    EXPECT_EQ(reversed, out);
}

TEST(CharacterGroups, EveryGroupingCoversTheCanvasOnceWithOneKeyPerGroup) {
    EngineCtx ctx = make_ctx("abcdef\nghijkl\nmnopqr", 9, 5, Anchor::C);
    const Terminal& t = ctx.terminal;
    const CharacterSelection all = CharacterSelection::whole_canvas();
    std::vector<CharId> everyone = t.select_characters(all);
    std::sort(everyone.begin(), everyone.end());
    for (int code = 0; code <= 9; ++code) {
        const auto group = static_cast<CharacterGroup>(code);
        // Works out the group key apart from the engine. The codes come in pairs that share a key
        // and differ in direction: 0 and 1 column, 2 and 3 row, 4 and 5 the sum, 6 and 7 the
        // difference, 8 and 9 the distance. The test depends on the enum keeping these values.
        const auto key = [&](CharId id) {
            const Coord c = input_coord(ctx, id);
            switch (code / 2) {
                case 0:
                    return c.column;
                case 1:
                    return c.row;
                case 2:
                    return c.column + c.row;
                case 3:
                    return c.column - c.row;
            }
            return std::abs(c.column - t.canvas.text_center_column) +
                   std::abs(c.row - t.canvas.text_center_row);
        };
        // Ascending codes: 0, 3, 4, 6, 8.
        const bool ascending = code == 0 || code == 3 || code == 4 || code == 6 || code == 8;
        std::vector<CharId> seen;
        std::int64_t last_key = 0;
        const auto groups = t.characters_in_groups(all, group);
        for (std::size_t g = 0; g < groups.size(); ++g) {
            ASSERT_FALSE(groups[g].empty()) << code;
            const std::int64_t k = key(groups[g][0]);
            if (g > 0) {
                // The comparison is strict, so two groups with the same key fail here as well as
                // groups out of order.
                EXPECT_TRUE(ascending ? k > last_key : k < last_key) << code;
            }
            last_key = k;
            for (std::size_t i = 0; i < groups[g].size(); ++i) {
                const CharId id = groups[g][i];
                EXPECT_EQ(key(id), k) << code;
                if (i > 0) {
                    const Coord p = input_coord(ctx, groups[g][i - 1]);
                    const Coord c = input_coord(ctx, id);
                    EXPECT_TRUE(p.row < c.row || (p.row == c.row && p.column < c.column)) << code;
                }
                seen.push_back(id);
            }
        }
        // Compared as sorted vectors, so a character left out and one placed in two groups both
        // show.
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, everyone) << code;
    }
}

TEST(CharacterGroups, AnAddedCharacterOffTheCanvasOnlyHasADistance) {
    EngineCtx ctx = make_ctx("ab\ncd");
    // Far enough that the distance groups are gathered by map rather than by bucket.
    const CharId far = ctx.terminal.add_character("z", Coord{1000, 900});
    // The added character is 999 + 899 = 1898 away from the centre at (1,1), while the text itself
    // reaches no further than 2.
    const CharacterSelection sel{true, false, false, true};
    for (const CharacterGroup g :
         {CharacterGroup::column_left_to_right, CharacterGroup::row_top_to_bottom,
          CharacterGroup::diagonal_bottom_left_to_top_right,
          CharacterGroup::diagonal_top_left_to_bottom_right}) {
        for (const auto& group : ctx.terminal.characters_in_groups(sel, g))
            EXPECT_EQ(std::count(group.begin(), group.end(), far), 0) << static_cast<int>(g);
    }
    // Centre (1,1): c at 0, d and a at 1 (bottom row first), b at 2, z far out.
    EXPECT_EQ(
        symbols(ctx, ctx.terminal.characters_in_groups(sel, CharacterGroup::center_to_outside)),
        "[c][da][b][z]");
}

// A build made ahead may pause while a large canvas is ordered and grouped; what it gets is the
// same as without pauses.
TEST(CharacterGroups, LargeCanvasPausesBetweenPiecesWithTheSameResult) {
    EngineCtx ctx = make_ctx("ab\ncd", 300, 100, Anchor::C);
    const Terminal& t = ctx.terminal;
    const CharacterSelection all = CharacterSelection::whole_canvas();
    int pauses = 0;
    const auto paused = [&](auto make) {
        // The hook is global, so it is set just before the work and cleared right after it. The
        // comparison runs that follow then go without pauses, and no later test is left with a
        // pointer to this local counter. The lambda captures nothing, which lets it serve as a
        // plain function pointer; the counter travels as its argument.
        pause_slot = PauseSlot{[](void* count) { ++*static_cast<int*>(count); }, &pauses};
        pauses = 0;
        auto made = make();
        pause_slot = PauseSlot{};
        return made;
    };
    for (const CharacterGroup group :
         {CharacterGroup::column_left_to_right, CharacterGroup::row_top_to_bottom,
          CharacterGroup::diagonal_top_left_to_bottom_right, CharacterGroup::center_to_outside}) {
        const auto groups = paused([&] { return t.characters_in_groups(all, group); });
        EXPECT_GT(pauses, 5) << static_cast<int>(group);
        EXPECT_EQ(groups, t.characters_in_groups(all, group)) << static_cast<int>(group);
    }
    // One generator can serve both the paused and the plain run, because a row order draws nothing
    // from it.
    Rng rng = Rng::from_seed(3);
    const auto ordered = paused([&] {
        return t.characters_in_order(rng, all, CharacterOrder::bottom_to_top_left_to_right);
    });
    EXPECT_GT(pauses, 5);
    EXPECT_EQ(ordered,
              t.characters_in_order(rng, all, CharacterOrder::bottom_to_top_left_to_right));
}

TEST(CharacterGroupsDeath, KeyRangeBeyondSixtyFourBitsStops) {
    EngineCtx ctx = make_ctx("a");
    // Only the canvas edge is moved; the text is still one character. It is the span of possible
    // columns that has to be caught, before anything is sized by it. EXPECT_EXIT runs the call in
    // a child process, so the exit with code 101 does not end the test program.
    ctx.terminal.canvas.right = std::numeric_limits<std::int64_t>::max();
    EXPECT_EXIT(ctx.terminal.characters_in_groups(kInput, CharacterGroup::column_left_to_right),
                testing::ExitedWithCode(101), "terminal canvas is too large");
}

}  // namespace
}  // namespace rilk
