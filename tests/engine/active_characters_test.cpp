/*
 * Checks a set of character ids that keeps itself as a sorted list while small and as a bitset
 * once large. The tests build sets of known ids, shrink them by single removals or whole passes,
 * and read back the form, the count and the members in order. Growing switches form at 128 members
 * and shrinking switches back at 64, so a set of 65 to 127 members can be in either form,
 * depending on how it got there.
 */
#include "engine/active_characters.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace rilk {
namespace {

ActiveCharacters with_ids(CharId first, CharId count, CharId stride = 1) {
    ActiveCharacters a;
    for (CharId i = 0; i < count; ++i) a.insert(first + i * stride);
    return a;
}

TEST(ActiveCharacters, SwitchesToBitsetAt128) {
    // 127 ids in steps of 3 run from 0 to 378, one short of the switch. So 378 is the highest
    // member and 1 falls in a gap.
    ActiveCharacters a = with_ids(0, 127, 3);
    EXPECT_FALSE(a.bitset_mode);
    a.insert(3);  // a member again changes nothing
    EXPECT_EQ(a.count, 127u);
    a.insert(1000);
    EXPECT_TRUE(a.bitset_mode);
    EXPECT_TRUE(a.sorted_ids.empty());
    EXPECT_EQ(a.count, 128u);
    a.insert(1000);
    EXPECT_EQ(a.count, 128u);
    EXPECT_TRUE(a.contains(378));
    EXPECT_FALSE(a.contains(1));
    EXPECT_FALSE(a.contains(100000));
}

TEST(ActiveCharacters, RemovalPassReturnsToListAt64) {
    struct Case {
        CharId keep;
        bool bitset_after;
    };
    for (const auto& c : std::vector<Case>{{64, false}, {65, true}}) {
        ActiveCharacters a = with_ids(0, 128);
        // Keeps the highest ids: with keep 64 the survivors are 64 to 127, which gives the 128 -
        // c.keep + i expected below.
        a.retain([&](CharId id) { return id >= 128 - c.keep; });
        EXPECT_EQ(a.count, c.keep);
        EXPECT_EQ(a.bitset_mode, c.bitset_after);
        const std::vector<CharId> members = a.to_vec();
        ASSERT_EQ(members.size(), c.keep);
        for (CharId i = 0; i < c.keep; ++i) EXPECT_EQ(members[i], 128 - c.keep + i);
        if (!c.bitset_after) {
            EXPECT_EQ(a.sorted_ids, members);
        }
    }
    // The list form never switches during a removal pass; the bitset drops trailing zero words.
    ActiveCharacters big = with_ids(0, 200);
    big.retain([](CharId id) { return id < 100; });
    EXPECT_TRUE(big.bitset_mode);
    // Ids 0 to 99 need two 64-bit words, where 200 ids had needed four.
    EXPECT_EQ(big.bit_words.size(), 2u);
    ActiveCharacters small = with_ids(0, 50);
    small.retain([](CharId id) { return id % 2 == 0; });
    EXPECT_EQ(small.sorted_ids.size(), 25u);
    EXPECT_EQ(small.count, 25u);
}

TEST(ActiveCharacters, SingleRemovalReturnsToListFrom65To64) {
    ActiveCharacters a = with_ids(0, 128);
    for (CharId id = 0; id < 63; ++id) EXPECT_TRUE(a.remove(id));
    EXPECT_TRUE(a.bitset_mode);
    EXPECT_EQ(a.count, 65u);
    // 0 has already gone, so this removal returns false and must leave the count at 65; otherwise
    // the next removal would not be the one that reaches 64.
    EXPECT_FALSE(a.remove(0));
    EXPECT_TRUE(a.remove(127));
    EXPECT_FALSE(a.bitset_mode);
    EXPECT_EQ(a.count, 64u);
    EXPECT_EQ(a.sorted_ids.front(), 63u);
    EXPECT_TRUE(a.remove(63));
    EXPECT_EQ(a.count, 63u);
}

// The judged pass ends as the plain one does: judged 0 leaves, 1 stays, anything else is asked
// again (and only those are asked).
TEST(ActiveCharacters, JudgedRemovalPassMatchesThePlainOne) {
    // Members 0..count-1; `leave` says who leaves, by judgement or by the second look.
    struct Case {
        CharId count;
        bool (*leave)(CharId);
    };
    const std::vector<Case> cases = {
        {200, [](CharId id) { return id >= 100; }},             // a bitset drops its last words
        {200, [](CharId id) { return id < 70 || id >= 140; }},  // 70 left: still a bitset
        {128, [](CharId id) { return id >= 64; }},              // 64 left: back to a list
        {50, [](CharId id) { return id % 2 == 0; }},            // a list stays a list
    };
    for (const Case& c : cases) {
        ActiveCharacters judged = with_ids(0, c.count);
        ActiveCharacters plain = judged;
        const std::vector<CharId> ids = judged.to_vec();
        std::vector<std::uint8_t> verdicts;
        // One verdict for each entry of ids, at the same index. Each multiple of 3 gets 2, which
        // leaves the choice to the callback.
        for (const CharId id : ids) verdicts.push_back(id % 3 == 0 ? 2 : c.leave(id) ? 0 : 1);
        std::vector<CharId> asked;
        judged.retain_judged(ids, verdicts, [&](CharId id) {
            asked.push_back(id);
            return !c.leave(id);
        });
        plain.retain([&](CharId id) { return !c.leave(id); });
        EXPECT_EQ(judged.to_vec(), plain.to_vec()) << c.count;
        EXPECT_EQ(judged.count, plain.count);
        EXPECT_EQ(judged.bitset_mode, plain.bitset_mode);
        EXPECT_EQ(judged.bit_words, plain.bit_words);
        EXPECT_EQ(judged.sorted_ids, plain.sorted_ids);
        for (const CharId id : asked) EXPECT_EQ(id % 3, 0u) << id;
        // Multiples of 3 below count, rounded up: 200 gives 202 / 3 = 67, from 0 to 198.
        EXPECT_EQ(asked.size(), (c.count + 2) / 3);
    }
}

TEST(ActiveCharacters, ToVecAndClear) {
    ActiveCharacters a = with_ids(1000, 128);
    a.retain([](CharId) { return false; });
    EXPECT_FALSE(a.bitset_mode);
    ActiveCharacters bits;
    // Forces the bitset form on an empty set; the three inserts that follow do not turn it back
    // into a list, although 3 is far below 64.
    bits.to_bitset();
    for (const CharId id : {200u, 3u, 64u}) bits.insert(id);
    EXPECT_TRUE(bits.bitset_mode);
    EXPECT_EQ(bits.to_vec(), (std::vector<CharId>{3, 64, 200}));
    a = with_ids(0, 130);
    a.clear();
    EXPECT_FALSE(a.bitset_mode);
    EXPECT_EQ(a.count, 0u);
    EXPECT_TRUE(a.to_vec().empty());
    EXPECT_GE(a.to_vec().capacity(), 4u);
}

}  // namespace
}  // namespace rilk
