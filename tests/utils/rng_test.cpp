/*
 * Checks the random generator word by word against small reference generators, then checks that
 * each kind of draw uses exactly the words it should. The generator works from a buffer of 4096
 * words, refilled by scalar or wide code, and both must give the same sequence. Tests usually seed
 * a reference and an Rng alike, compute the expected result from reference words and compare
 * index(), the position in the buffer, with the number of words used. A draw that takes one word
 * too many would shift all later results for that seed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "utils/rng.hpp"
#include "utils/rng_wide.hpp"

namespace {

using rilk::Rng;

// Reference generators, written from the published algorithms.
struct RefSplitMix64 {
    std::uint64_t x;
    // The state only moves by a fixed addition, wrapping at 64 bits; the mixing works on a copy
    // and does not feed back.
    std::uint64_t next() {
        std::uint64_t z = (x += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

struct RefXoshiro {
    std::uint64_t s[4];
    // Valid for k from 1 to 63; k = 0 would shift by 64, which is undefined.
    static std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::uint64_t next() {
        // The result comes from the state before this step, so it is computed before the words
        // below change.
        const std::uint64_t result = rotl(s[0] + s[3], 23) + s[0];
        // Saved now because s[1] is overwritten before this value is used.
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }
    // Stretches one seed into four state words by taking successive outputs of the other
    // generator.
    static RefXoshiro seeded(std::uint64_t seed) {
        RefSplitMix64 sm{seed};
        RefXoshiro r{};
        for (auto& w : r.s) w = sm.next();
        return r;
    }
};

// A generator made with RILK_NO_AVX512 set, i.e. always refilled by the scalar path.
Rng scalar_rng(std::uint64_t seed) {
    ::setenv("RILK_NO_AVX512", "", 1);
    // The variable is set just for this call, yet the generator keeps the scalar path for later
    // refills, so the choice belongs to the object.
    Rng r = Rng::from_seed(seed);
    ::unsetenv("RILK_NO_AVX512");
    return r;
}

TEST(RngTest, WordsMatchReferenceOverSeveralBuffersWithAndWithoutWideRefill) {
    for (std::uint64_t seed : {0ull, 1ull, 42ull, 0xdeadbeefcafef00dull, ~0ull}) {
        RefXoshiro ref = RefXoshiro::seeded(seed);
        Rng plain = scalar_rng(seed);
        Rng maybe_wide = Rng::from_seed(seed);
        EXPECT_FALSE(plain.wide_allowed());
        // 12305 words need four refills and end 17 words into the last buffer, so the state handed
        // from one refill to the next is checked too.
        for (int i = 0; i < 3 * 4096 + 17; ++i) {
            const std::uint64_t want = ref.next();
            ASSERT_EQ(plain.next_u64(), want) << "seed " << seed << " word " << i;
            ASSERT_EQ(maybe_wide.next_u64(), want) << "seed " << seed << " word " << i;
        }
        EXPECT_EQ(plain.state(), maybe_wide.state());
        // On a processor without the wide path both are false, and the test still holds.
        EXPECT_EQ(maybe_wide.lanes_ready(), maybe_wide.wide_allowed());
    }
}

TEST(RngTest, JumpEqualsThirtyFiveHundredEightyFourSteps) {
    RefXoshiro ref = RefXoshiro::seeded(7);
    const Rng::State start{ref.s[0], ref.s[1], ref.s[2], ref.s[3]};
    // The slow way to the same state: one step at a time, with the outputs thrown away.
    for (int i = 0; i < 3584; ++i) ref.next();
    EXPECT_EQ(rilk::jump_3584(start), (Rng::State{ref.s[0], ref.s[1], ref.s[2], ref.s[3]}));
}

TEST(RngTest, RefillHappensOnFirstAndOn4097thWord) {
    Rng r = Rng::from_seed(3);
    // An index equal to the buffer size means nothing is left, so a new generator refills on its
    // first draw and not when it is made.
    EXPECT_EQ(r.index(), Rng::kBufferWords);
    r.next_u64();
    EXPECT_EQ(r.index(), 1u);
    // Another 4095 draws use up the buffer, but the refill waits for the word after that.
    for (int i = 1; i < 4096; ++i) r.next_u64();
    EXPECT_EQ(r.index(), Rng::kBufferWords);
    r.next_u64();
    EXPECT_EQ(r.index(), 1u);
}

TEST(RngTest, SplitMixWordsAreTheSeedExpansion) {
    RefSplitMix64 sm{99};
    const auto words = rilk::splitmix64_words(99);
    for (std::uint64_t w : words) EXPECT_EQ(w, sm.next());
}

TEST(RngTest, EntropySeedsDiffer) {
    Rng a = Rng::from_entropy();
    Rng b = Rng::from_entropy();
    EXPECT_NE(a.next_u64(), b.next_u64());  // equal only with probability 2^-64
}

TEST(RngTest, RandomUsesTopFiftyThreeBits) {
    // These states make the first word known: it is rotl(s[0] + s[3], 23) + s[0], so s[0] = s[3] =
    // 0 gives 0, and setting all bits of s[3] alone gives all ones. The largest result therefore
    // stays below 1.
    EXPECT_EQ(Rng::from_state(0, 1, 0, 0).random(), 0.0);                  // first word is 0
    EXPECT_EQ(Rng::from_state(0, 0, 0, ~0ull).random(), 1.0 - 0x1.0p-53);  // all bits set
    RefXoshiro ref = RefXoshiro::seeded(5);
    Rng r = Rng::from_seed(5);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(r.random(), static_cast<double>(ref.next() >> 11) * 0x1.0p-53);
}

// The bound decides `chance > random()` for every word: checked at the words next to it.
TEST(RngTest, ChanceBoundTellsTheComparisonFromTheWord) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double cases[] = {0.0,
                            -0.25,
                            nan,
                            1e-300,
                            0x1.0p-53,
                            0.001,
                            0.005,
                            0.5,
                            0x1.8p-2,
                            1.0 - 0x1.0p-53,
                            1.0,
                            1.5,
                            std::nextafter(0.005, 1),
                            std::nextafter(0.5, 0),
                            3.0 * 0x1.0p-53,
                            std::numeric_limits<double>::infinity()};
    constexpr std::uint64_t kTop = std::uint64_t{1} << 53;
    for (const double chance : cases) {
        // The bound is compared with the top 53 bits of a word: a chance of 0.5 gives 2^52. NaN
        // and chances of 0 or less give 0, and chances of 1 or more give 2^53, so the word no
        // longer matters.
        const std::uint64_t bound = Rng::chance_bound(chance);
        ASSERT_LE(bound, kTop) << chance;
        for (const std::uint64_t near :
             {std::uint64_t{0}, std::uint64_t{1}, bound - 1, bound, bound + 1, kTop - 1}) {
            // Skips values that 53 bits cannot hold, including bound - 1 when the bound is 0 and
            // the subtraction wraps.
            if (near >= kTop) continue;
            const double drawn = static_cast<double>(near) * 0x1.0p-53;
            EXPECT_EQ(chance > drawn, near < bound) << "chance " << chance << ", word " << near;
        }
    }
}

// Swap draws of the matrix kind over a long list, across several refills: two chances per item,
// each hit followed by a pick. Taking the missing pairs at once draws the same.
TEST(RngTest, TakingMissingPairsDrawsAsTheComparisonsWould) {
    struct Case {
        double first, second;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {{0.005, 0.001}, {0.5, 0.5}, {0.0, 0.0},    {1.0, 0.0},
                          {0.0, 1.0},     {nan, 0.3}, {1e-300, 0.02}};
    for (const Case& c : cases) {
        for (std::uint64_t seed = 0; seed < 4; ++seed) {
            Rng slow = Rng::from_seed(seed);
            Rng fast = Rng::from_seed(seed);
            // Each item's two outcomes and picks, as the slow draws make them.
            auto draw = [&c](Rng& r, std::vector<std::int64_t>& out, std::size_t item) {
                // The order of draws is part of the result: a pick follows its own hit at once,
                // before the second chance is drawn.
                const bool a = c.first > r.random();
                if (a) out.push_back(r.randint(0, 49));
                const bool b = c.second > r.random();
                if (b) out.push_back(r.randint(0, 6));
                // Picks are never negative, so a negative entry marks the item that was hit and a
                // hit on the wrong item shows up in the list.
                if (a || b) out.push_back(-1 - static_cast<std::int64_t>(item));
            };
            const std::uint64_t first = Rng::chance_bound(c.first);
            const std::uint64_t second = Rng::chance_bound(c.second);
            std::vector<std::int64_t> want, got;
            for (int tick = 0; tick < 5; ++tick) {
                // At least 6002 words per pass, more than one buffer, so runs of misses cross
                // refills.
                constexpr std::size_t kItems = 3001;
                for (std::size_t i = 0; i < kItems; ++i) draw(slow, want, i);
                for (std::size_t i = 0; i < kItems; ++i) {
                    // Returns how many items were passed over, at most the number left. The words
                    // of the next item must remain unread, because draw takes them again in the
                    // ordinary way.
                    i += fast.take_missing_pairs(first, second, kItems - i);
                    if (i == kItems) break;
                    draw(fast, got, i);
                }
                ASSERT_EQ(got, want) << c.first << ", " << c.second << ", seed " << seed;
                // Equal lists could hide words read too far ahead at the end of a pass; equal
                // positions rule that out.
                ASSERT_EQ(fast.index(), slow.index());
            }
            EXPECT_EQ(fast.next_u64(), slow.next_u64());
        }
    }
}

// Rejection sampling on the top bits, computed from reference words.
std::int64_t ref_below(RefXoshiro& ref, std::uint64_t n, int& words) {
    // k is the number of bits needed for n - 1. For n = 6 that is 3, so the top bits give 0 to 7,
    // and 6 and 7 are drawn again.
    int k = 0;
    while (k < 64 && ((n - 1) >> k) != 0) ++k;
    // A single possible value still costs words: one bit is drawn until it is 0, which also avoids
    // a shift by 64.
    if (k == 0) k = 1;
    for (;;) {
        ++words;
        const std::uint64_t v = ref.next() >> (64 - k);
        if (v < n) return static_cast<std::int64_t>(v);
    }
}

TEST(RngTest, DrawsConsumeExactlyTheRejectedAndAcceptedWords) {
    struct Case {
        const char* name;
        std::int64_t lo, hi;  // the draw is randint(lo, hi)
    };
    const Case cases[] = {
        {"single value", 5, 5},
        {"seven values", -3, 3},
        {"six values", 1, 6},
        {"wide", -1000000, 1000000000000},
        {"top half", 0, std::numeric_limits<std::int64_t>::max()},
    };
    for (const Case& c : cases) {
        for (std::uint64_t seed = 0; seed < 20; ++seed) {
            RefXoshiro ref = RefXoshiro::seeded(seed);
            Rng r = Rng::from_seed(seed);
            int words = 0;
            for (int i = 0; i < 50; ++i) {
                // Subtracted as unsigned so that wide ranges do not overflow: -3 to 3 gives 7.
                const std::uint64_t n =
                    static_cast<std::uint64_t>(c.hi) - static_cast<std::uint64_t>(c.lo) + 1;
                const std::int64_t want = c.lo + ref_below(ref, n, words);
                ASSERT_EQ(r.randint(c.lo, c.hi), want) << c.name;
            }
            // index() can be compared with the count because 50 draws stay within the first
            // buffer.
            ASSERT_EQ(r.index(), static_cast<std::size_t>(words)) << c.name;
        }
    }
}

TEST(RngTest, RandbelowOneAndRandrangeAndChoiceDrawLikeRandbelow) {
    RefXoshiro ref = RefXoshiro::seeded(11);
    Rng r = Rng::from_seed(11);
    int words = 0;
    for (int i = 0; i < 40; ++i) {
        EXPECT_EQ(r.randbelow(1), 0u);
        ref_below(ref, 1, words);
        // The upper end is excluded, so -5 to 9 has 14 values, unlike randint, which includes both
        // ends.
        EXPECT_EQ(r.randrange(-5, 9), -5 + ref_below(ref, 14, words));
        const std::vector<std::string> seq = {"a", "b", "c", "d", "e"};
        EXPECT_EQ(r.choice(seq), seq[static_cast<std::size_t>(ref_below(ref, 5, words))]);
    }
    EXPECT_EQ(r.index(), static_cast<std::size_t>(words));
}

TEST(RngTest, ShuffleSwapsFromTheBackWithRandbelow) {
    Rng r = Rng::from_seed(8);
    std::vector<int> one = {1};
    r.shuffle(one);
    EXPECT_EQ(r.index(), Rng::kBufferWords);  // nothing drawn, not even a refill

    for (std::size_t n : {3u, 10u, 257u}) {
        RefXoshiro ref = RefXoshiro::seeded(n);
        Rng g = Rng::from_seed(n);
        std::vector<std::size_t> got(n), want(n);
        for (std::size_t i = 0; i < n; ++i) got[i] = want[i] = i;
        int words = 0;
        // Stops at 1, since the first element has nothing left to swap with and an unsigned i must
        // not go below 0.
        for (std::size_t i = n - 1; i >= 1; --i) {
            const auto j = static_cast<std::size_t>(ref_below(ref, i + 1, words));
            std::swap(want[i], want[j]);
        }
        g.shuffle(got);
        EXPECT_EQ(got, want);
        EXPECT_EQ(g.index(), static_cast<std::size_t>(words));
        // Each of the n - 1 swaps takes at least one word, even when an element is swapped with
        // itself.
        EXPECT_GE(words, static_cast<int>(n - 1));
    }
}

TEST(RngDeathTest, BrokenInvariantsStopWithTheirMessage) {
    Rng r = Rng::from_seed(1);
    EXPECT_EXIT(r.randbelow(0), testing::ExitedWithCode(101), "^randbelow\\(0\\)\n$");
    EXPECT_EXIT(r.randint(5, 4), testing::ExitedWithCode(101), "^randint range empty: 5..=4\n$");
    // The full range has 2^64 values, which wraps to 0 in 64 bits, so the message comes from
    // randbelow and not from the check for an empty range.
    EXPECT_EXIT(r.randint(std::numeric_limits<std::int64_t>::min(),
                          std::numeric_limits<std::int64_t>::max()),
                testing::ExitedWithCode(101), "^randbelow\\(0\\)\n$");
    EXPECT_EXIT(r.randrange(0, 0), testing::ExitedWithCode(101), "^randrange range empty: 0..0\n$");
    EXPECT_EXIT(r.randrange(3, -2), testing::ExitedWithCode(101),
                "^randrange range empty: 3..-2\n$");
    const std::vector<int> empty;
    EXPECT_EXIT(r.choice(empty), testing::ExitedWithCode(101), "^choice on empty sequence\n$");
}

}  // namespace
