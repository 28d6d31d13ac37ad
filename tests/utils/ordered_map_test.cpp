/*
 * Checks a map that keeps insertion order, searches its entries directly while small and builds an
 * index once it holds eight. Most tests fill a map with numbered keys, change it, then compare
 * positions, values and the remembered position of the last lookup with what a plain list would
 * give. Sizes on both sides of eight are used so that both ways of searching must agree. The ids
 * used as keys compare by text, while same_text tells whether two of them share storage.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/ordered_map.hpp"

namespace {

using rilk::OrderedMap;
using rilk::SharedId;

std::vector<std::string> keys(const OrderedMap<int>& m) {
    std::vector<std::string> out;
    for (const auto& e : m) out.push_back(e.key.str());
    return out;
}

// A map with n entries "k0".."k{n-1}", value i at key "ki".
OrderedMap<int> filled(int n) {
    OrderedMap<int> m;
    for (int i = 0; i < n; ++i) m.insert(SharedId("k" + std::to_string(i)), i);
    return m;
}

TEST(OrderedMapTest, ReplacingKeepsPositionAndStoredKey) {
    OrderedMap<int> m;
    const SharedId first("a");
    m.insert(first, 1);
    m.insert(SharedId("b"), 2);
    m.insert(SharedId("a"), 3);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*m.get("a"), 3);
    // The entry still holds the storage of the first id; replacing a value does not swap in the
    // newer, equal key.
    EXPECT_TRUE(m.at(0).key.same_text(first));
}

TEST(OrderedMapTest, LookupsAgreeBeforeAndAfterTheIndexIsBuilt) {
    // Seven entries stay below the index threshold, eight just reach it and twelve go past it.
    for (int n : {7, 8, 12}) {
        OrderedMap<int> m = filled(n);
        EXPECT_EQ(m.has_index(), n >= 8) << n;
        for (int i = 0; i < n; ++i) {
            const std::string key = "k" + std::to_string(i);
            ASSERT_EQ(m.index_of(key), static_cast<std::size_t>(i));
            ASSERT_NE(m.get(key), nullptr);
            EXPECT_EQ(*m.get(key), i);
        }
        EXPECT_EQ(m.index_of("missing"), std::nullopt);
        EXPECT_EQ(m.get("missing"), nullptr);
    }
}

TEST(OrderedMapTest, HeldIdsFindTheirEntryByIdentityOrByText) {
    // A held id is found by identity first; an equal text in storage of its own, and a view of
    // it, by reading the text. Both with and without the index.
    for (int n : {5, 12}) {
        OrderedMap<int> m = filled(n);
        for (int i = 0; i < n; ++i) {
            const std::string key = "k" + std::to_string(i);
            const SharedId& stored = m.at(static_cast<std::size_t>(i)).key;
            const SharedId copy(key);
            // Makes sure the copy has its own storage, otherwise the lookup by text would not be
            // exercised.
            ASSERT_FALSE(copy.same_text(stored));
            // Four ways to name one entry: the stored id itself, an equal id, a plain string, and
            // a view into the stored id's own bytes.
            for (auto* entry : {m.find_entry(stored), m.find_entry(copy), m.find_entry(key),
                                m.find_entry(stored.view())}) {
                ASSERT_NE(entry, nullptr) << n << " " << key;
                EXPECT_TRUE(entry->key.same_text(stored)) << n << " " << key;
                EXPECT_EQ(entry->value, i);
            }
            EXPECT_EQ(m.last_hit(), static_cast<std::size_t>(i));
        }
        // "k" is a prefix of the stored keys and "k10x" extends one of them, so a comparison that
        // ignores length would find a false match.
        EXPECT_EQ(m.find_entry(SharedId("k")), nullptr);
        EXPECT_EQ(m.find_entry("k10x"), nullptr);
        EXPECT_EQ(m.last_hit(), std::nullopt);
    }
}

TEST(SharedIdTest, SameIdTextComparesEveryByte) {
    // Texts of every length up to past the word-wise range, compared from separate buffers:
    // equal, and unequal at each single position.
    for (std::size_t n = 0; n <= 24; ++n) {
        std::string a;
        for (std::size_t i = 0; i < n; ++i) a += static_cast<char>('a' + i);
        // A separate buffer, so equality has to come from the bytes and not from equal addresses.
        const std::string b = a;
        ASSERT_TRUE(rilk::same_id_text(a, b)) << n;
        ASSERT_TRUE(rilk::same_id_text(a, a)) << n;
        ASSERT_FALSE(rilk::same_id_text(a, a + "x")) << n;
        for (std::size_t i = 0; i < n; ++i) {
            std::string c = b;
            // Flipping the top bit changes the byte whatever its value, so a position left out of
            // the comparison shows up as a false match.
            c[i] = static_cast<char>(c[i] ^ 0x80);
            EXPECT_FALSE(rilk::same_id_text(a, c)) << n << " at " << i;
            EXPECT_FALSE(rilk::same_id_text(c, a)) << n << " at " << i;
        }
    }
    // A shorter view of the same text is not equal to it.
    const std::string_view whole = "singularity";
    // Both views start at the same address but have 11 and 10 characters, so a shared start alone
    // must not count as equal.
    EXPECT_FALSE(rilk::same_id_text(whole, whole.substr(0, 10)));
}

TEST(OrderedMapTest, FailedLookupClearsLastHit) {
    OrderedMap<int> m = filled(3);
    EXPECT_EQ(*m.get("k1"), 1);
    EXPECT_EQ(m.last_hit(), 1u);
    EXPECT_EQ(m.get("nope"), nullptr);
    // A position left over from the earlier hit would point at an entry that was not asked for.
    EXPECT_EQ(m.last_hit(), std::nullopt);
    EXPECT_EQ(*m.get("k2"), 2);
    EXPECT_EQ(m.last_hit(), 2u);
}

TEST(OrderedMapTest, RemovalShiftsLaterPositions) {
    // Covers a map without an index and one with it, removing the first entry and one from the
    // middle.
    const struct {
        int n;
        int removed;
    } cases[] = {{3, 0}, {9, 0}, {9, 4}};
    for (const auto& c : cases) {
        OrderedMap<int> m = filled(c.n);
        const std::string gone = "k" + std::to_string(c.removed);
        // Sets the remembered position first, so that the check after the removal has something to
        // clear.
        m.get(gone);
        m.remove(gone);
        EXPECT_EQ(m.last_hit(), std::nullopt);
        ASSERT_EQ(m.size(), static_cast<std::size_t>(c.n - 1));
        for (int i = 0; i < c.n; ++i) {
            if (i == c.removed) continue;
            const std::string key = "k" + std::to_string(i);
            // Keys after the removed one move down by one: with k4 gone, k5 is at position 4 while
            // k3 stays at 3.
            const std::size_t pos = static_cast<std::size_t>(i < c.removed ? i : i - 1);
            EXPECT_EQ(m.at(pos).key, key);
            EXPECT_EQ(m.index_of(key), pos) << c.n << " " << key;
            ASSERT_NE(m.get(key), nullptr) << c.n << " " << key;
            EXPECT_EQ(*m.get(key), i);
        }
        EXPECT_EQ(m.index_of(gone), std::nullopt);
        // Removing a key that is not there leaves the size unchanged.
        m.remove("absent");
        EXPECT_EQ(m.size(), static_cast<std::size_t>(c.n - 1));
        // A new entry goes to the end and is found there.
        m.insert(SharedId("new"), 100);
        EXPECT_EQ(m.index_of("new"), static_cast<std::size_t>(c.n - 1)) << c.n;
        EXPECT_EQ(m.at(static_cast<std::size_t>(c.n - 1)).key, "new");
    }
}

TEST(OrderedMapTest, IndexSurvivesRemovalBelowEightAndClearing) {
    OrderedMap<int> m = filled(8);
    m.remove("k3");
    m.remove("k4");
    // The index is kept after the size drops to six, and it must already hold the shifted
    // positions: k7 moves from 7 to 5.
    EXPECT_TRUE(m.has_index());
    EXPECT_EQ(m.index_of("k7"), 5u);

    m.clear();
    EXPECT_TRUE(m.empty());
    // Clearing keeps the index but must empty it, or old keys would lead to positions that no
    // longer exist. The two inserts that follow are too few to build an index, so they have to
    // enter the kept one.
    EXPECT_TRUE(m.has_index());
    EXPECT_EQ(m.get("k1"), nullptr);
    m.insert(SharedId("x"), 10);
    m.insert(SharedId("y"), 11);
    EXPECT_EQ(m.index_of("y"), 1u);
    EXPECT_EQ(*m.get("x"), 10);
    EXPECT_EQ(keys(m), (std::vector<std::string>{"x", "y"}));
}

TEST(OrderedMapTest, EveryLookupHoldsThroughManyRemovals) {
    // Enough entries that keys share probe runs in the index; removing from the front, the
    // middle and the back must leave every other key findable at its new position.
    constexpr int kCount = 300;
    OrderedMap<int> m = filled(kCount);
    std::vector<int> left;
    for (int i = 0; i < kCount; ++i) left.push_back(i);
    for (int step = 0; step < 150; ++step) {
        // The stride of 37 wraps around the shrinking list, so removals jump between its parts:
        // step 7 takes position 259 of 293 and step 8 takes position 4 of 292.
        const std::size_t at = (static_cast<std::size_t>(step) * 37) % left.size();
        m.remove("k" + std::to_string(left[at]));
        // The plain list mirrors the map, and its order gives the expected positions afterwards.
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(at));
    }
    ASSERT_EQ(m.size(), left.size());
    for (std::size_t pos = 0; pos < left.size(); ++pos) {
        const std::string key = "k" + std::to_string(left[pos]);
        EXPECT_EQ(m.index_of(key), pos) << key;
    }
    // Also asks for the 150 removed keys, which catches index slots that still lead somewhere.
    for (int i = 0; i < kCount; ++i) {
        const bool kept = std::find(left.begin(), left.end(), i) != left.end();
        EXPECT_EQ(m.get("k" + std::to_string(i)) != nullptr, kept) << i;
    }
}

TEST(OrderedMapTest, EmplaceResetsAnExistingValueInItsPlace) {
    OrderedMap<std::vector<int>> m;
    const SharedId first("a");
    m.insert(first, {1, 2});
    m.insert(SharedId("b"), {3});
    // For a key already present, emplace hands back a fresh value, so the old 1 and 2 are gone
    // before 9 is added, while position and stored key stay.
    m.emplace(SharedId("a")).push_back(9);
    m.emplace(SharedId("c")).push_back(4);
    EXPECT_EQ(*m.get("a"), std::vector<int>{9});
    EXPECT_TRUE(m.at(0).key.same_text(first));
    EXPECT_EQ(m.index_of("c"), 2u);
}

TEST(OrderedMapTest, ValuesChangeThroughGet) {
    OrderedMap<std::vector<int>> m;
    const SharedId id("scene");
    m.insert(id, {1});
    // get returns a pointer to the stored value, so the change is seen by the next lookup.
    m.get(id)->push_back(2);
    EXPECT_EQ(*m.get("scene"), (std::vector<int>{1, 2}));
}

TEST(SharedIdTest, EqualByText) {
    const SharedId a("path"), b("path"), c("other");
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.same_text(b));
    // Copying an id shares its storage; building one from equal text does not.
    EXPECT_TRUE(a.same_text(SharedId(a)));
    EXPECT_NE(a, c);
    EXPECT_EQ(SharedId(), SharedId(""));
    // Equal ids must hash alike, or a hashed container would miss an equal id held elsewhere.
    EXPECT_EQ(std::hash<SharedId>{}(a), std::hash<SharedId>{}(b));
}

// Entries larger than a cache line start one however the list grows, is copied or removed from,
// and keep their values on the way (their blocks come from plain malloc, aligned by hand).
TEST(OrderedMapTest, LargeEntriesStartCacheLinesThroughGrowthAndCopies) {
    // At 104 bytes the value alone is larger than a 64-byte cache line.
    struct Large {
        int value = 0;
        char rest[100] = {};
    };
    using Map = OrderedMap<Large>;
    static_assert(alignof(Map::Entry) == 64);
    const auto aligned = [](const Map& m) {
        return std::all_of(m.begin(), m.end(), [](const Map::Entry& e) {
            return reinterpret_cast<std::uintptr_t>(&e) % 64 == 0;
        });
    };
    Map m;
    // Checked after each insert, because any of them may move the entries to a new block.
    for (int i = 0; i < 20; ++i) {
        m.insert(SharedId("k" + std::to_string(i)), Large{i, {}});
        ASSERT_TRUE(aligned(m)) << i;
    }
    // Copied before the removal, so the copy must still hold k3 afterwards and share no entries
    // with the original.
    Map copy = m;
    m.remove("k3");
    EXPECT_TRUE(aligned(copy) && aligned(m));
    ASSERT_EQ(copy.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(copy.get("k" + std::to_string(i))->value, i);
    EXPECT_EQ(m.get("k3"), nullptr);
    EXPECT_EQ(m.get("k19")->value, 19);
}

}  // namespace
