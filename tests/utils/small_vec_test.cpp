/*
 * Checks rilk::SmallVec with room for one element in place, so that a second element already
 * forces the move to the heap. The string tests build a vector of numbered words, apply one
 * operation, and compare the result with a std::vector that holds or undergoes the same. The last
 * test counts shared_ptr owners instead, which shows destruction directly rather than through
 * values.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "utils/small_vec.hpp"

namespace {

using rilk::SmallVec;

// Strings long enough to live on the heap, so a lost or doubled element shows under the
// sanitizers as well as in the values.
std::string word(int i) {
    return "element number " + std::to_string(i) + " of the small vector";
}

// Copies through begin() and end(), so each comparison also exercises iteration and the range's
// length.
std::vector<std::string> values(const SmallVec<std::string, 1>& v) {
    return std::vector<std::string>(v.begin(), v.end());
}

SmallVec<std::string, 1> made(int n) {
    SmallVec<std::string, 1> v;
    for (int i = 0; i < n; ++i) v.push_back(word(i));
    return v;
}

std::vector<std::string> expected(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(word(i));
    return out;
}

// Sizes 0 and 1 stay in place, 2 and 9 have spilled to the heap.
TEST(SmallVecTest, CopiesAndMovesKeepTheElementsInPlaceOrSpilled) {
    for (int n : {0, 1, 2, 9}) {
        SmallVec<std::string, 1> v = made(n);
        ASSERT_EQ(values(v), expected(n)) << n;

        SmallVec<std::string, 1> copy(v);
        EXPECT_EQ(values(copy), expected(n)) << n;
        SmallVec<std::string, 1> moved(std::move(copy));
        EXPECT_EQ(values(moved), expected(n)) << n;
        // Must run before the push_back at the end of the loop body, which fills copy again.
        EXPECT_TRUE(copy.empty()) << n;  // NOLINT(bugprone-use-after-move): left empty

        // Assignment over a target of either kind.
        for (int m : {1, 5}) {
            SmallVec<std::string, 1> target = made(m);
            target = v;
            EXPECT_EQ(values(target), expected(n)) << n << " over " << m;
            SmallVec<std::string, 1> other = made(m);
            // target holds n elements by now, not m, so the move carries the size under test onto
            // a fresh m-element vector.
            other = std::move(target);
            EXPECT_EQ(values(other), expected(n)) << n << " over " << m;
        }
        // The moved-from vector takes new elements.
        copy.push_back(word(7));
        // A single word proves that none of the n moved-out elements reappear.
        EXPECT_EQ(values(copy), std::vector<std::string>{word(7)});
    }
}

TEST(SmallVecTest, InsertPutsTheValueBeforeThePosition) {
    const struct {
        int n;
        // Position at may equal n, which appends. For {3, 2} the result is word 0, word 1, "new",
        // word 2.
        std::size_t at;
    } cases[] = {{0, 0}, {1, 0}, {1, 1}, {3, 0}, {3, 2}, {4, 0}, {4, 4}};
    for (const auto& c : cases) {
        SmallVec<std::string, 1> v = made(c.n);
        std::vector<std::string> want = expected(c.n);
        v.insert(v.begin() + c.at, "new");
        want.insert(want.begin() + static_cast<std::ptrdiff_t>(c.at), "new");
        EXPECT_EQ(values(v), want) << c.n << " at " << c.at;
    }
}

TEST(SmallVecTest, EraseClosesTheGapAndTakesNewElements) {
    const struct {
        int n;
        // Here at must stay below n, since end() has no element to erase. {1, 0} empties the
        // vector, and {2, 0} and {2, 1} leave one element.
        std::size_t at;
    } cases[] = {{1, 0}, {2, 0}, {2, 1}, {5, 0}, {5, 2}, {5, 4}};
    for (const auto& c : cases) {
        SmallVec<std::string, 1> v = made(c.n);
        std::vector<std::string> want = expected(c.n);
        v.erase(v.begin() + c.at);
        want.erase(want.begin() + static_cast<std::ptrdiff_t>(c.at));
        EXPECT_EQ(values(v), want) << c.n << " at " << c.at;
        // The push lands right after the survivors only if erase also lowered the size.
        v.push_back("new");
        want.push_back("new");
        EXPECT_EQ(values(v), want) << c.n << " at " << c.at << ", then a push";
    }
}

TEST(SmallVecTest, AnElementPushedOntoItsOwnFullVectorIsCopiedBeforeTheRegrowth) {
    SmallVec<std::string, 1> v = made(1);
    // The argument refers into v's own storage, which is full at one element. Releasing that
    // storage before copying the argument would leave the reference dangling.
    v.push_back(v.front());
    // Sizes go from 2 to 5, each push again passing a reference into v.
    for (int i = 0; i < 3; ++i) v.push_back(v.back());
    EXPECT_EQ(values(v), std::vector<std::string>(5, word(0)));
}

TEST(SmallVecTest, ClearDestroysEveryElement) {
    auto counted = std::make_shared<int>(0);
    SmallVec<std::shared_ptr<int>, 1> v;
    for (int i = 0; i < 6; ++i) v.push_back(counted);
    // Six copies in the vector plus the local counted make 7; after clear() only the local owner
    // remains.
    EXPECT_EQ(counted.use_count(), 7);
    v.clear();
    EXPECT_EQ(counted.use_count(), 1);
    EXPECT_TRUE(v.empty());
}

}  // namespace
