// The interner's tables grow a bucket at a time while looks are being made: every look must
// stay findable, and at its address, before, during and after each split.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/visual.hpp"

namespace rilk {
namespace {

// Each check runs on a thread of its own, so its interner starts empty and ends with it.
template <class F>
void on_fresh_thread(F f) {
    std::thread t(f);
    t.join();
}

std::optional<ColorPair> pair_of(int i) {
    return ColorPair{Color::from_rgb(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8),
                                     static_cast<std::uint8_t>(i >> 16)),
                     std::nullopt};
}

std::string symbol_of(int i) {
    return std::string(1, static_cast<char>('A' + i % 7));
}

TEST(VisualGrowth, EveryLookStaysFoundAndInPlaceWhileTablesGrow) {
    on_fresh_thread([] {
        constexpr int kLooks = 30000;
        std::vector<VisualRef> made;
        const auto all_still_found = [&] {
            for (int j = 0; j < static_cast<int>(made.size()); ++j) {
                // By request (as effects ask), and by description (as scenes ask).
                if (scene_frame_visual(symbol_of(j), pair_of(j), false, false, false) != made[j])
                    return false;
                VisualDesc desc;
                desc.colors = pair_of(j);
                desc.fg_code = visual_color(desc.colors->fg, false, false);
                if (CharacterVisual::intern(symbol_of(j), desc) != made[j]) return false;
            }
            return true;
        };
        for (int i = 0; i < kLooks; ++i) {
            made.push_back(scene_frame_visual(symbol_of(i), pair_of(i), false, false, false));
            if (i % 4999 == 0) {
                ASSERT_TRUE(all_still_found()) << "after " << i + 1 << " looks";
            }
        }
        ASSERT_TRUE(all_still_found());
        EXPECT_EQ(std::unordered_set<VisualRef>(made.begin(), made.end()).size(), made.size());
        EXPECT_EQ(made[12345]->formatted(), "\x1b[38;2;57;48;0mE\x1b[0m");
    });
}

TEST(VisualGrowth, ColoursPastTheLastSmallIdStillFindTheirLooks) {
    on_fresh_thread([] {
        // More distinct colours than the cache numbers: the later ones are looked up the long
        // way, and every request, early or late, keeps its one look.
        constexpr int kColours = 70000;
        std::vector<VisualRef> made;
        for (int i = 0; i < kColours; ++i)
            made.push_back(scene_frame_visual("x", pair_of(i), false, false, false));
        for (int i = 0; i < kColours; i += 7) {
            ASSERT_EQ(scene_frame_visual("x", pair_of(i), false, false, false), made[i]) << i;
            VisualDesc desc;
            desc.colors = pair_of(i);
            desc.fg_code = visual_color(desc.colors->fg, false, false);
            ASSERT_EQ(CharacterVisual::intern("x", desc), made[i]) << i;
        }
        EXPECT_EQ(std::unordered_set<VisualRef>(made.begin(), made.end()).size(), made.size());
        EXPECT_EQ(made[kColours - 1]->formatted(), "\x1b[38;2;111;17;1mx\x1b[0m");
    });
}

// The hash of a look without colours or flags follows from the multiply-rotate hash of its
// symbol; for a 16-byte symbol the second word can be chosen to give any hash at all.
constexpr std::uint64_t kMixK = 0x517cc1b727220a95ull;

std::uint64_t inverse(std::uint64_t k) {
    std::uint64_t x = k;  // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i) x *= 2 - k * x;
    return x;
}

std::uint64_t rotl5(std::uint64_t h) {
    return h << 5 | h >> 59;
}

std::string colliding_symbol(std::uint64_t first, std::uint64_t target) {
    const std::uint64_t second = (target * inverse(kMixK)) ^ rotl5(first * kMixK);
    std::string s(16, '\0');
    for (int b = 0; b < 8; ++b) {
        s[b] = static_cast<char>(first >> (8 * b));
        s[8 + b] = static_cast<char>(second >> (8 * b));
    }
    return s;
}

TEST(VisualGrowth, LooksThatShareOneHashAreKeptApartWithoutEndlessSplitting) {
    on_fresh_thread([] {
        // More than any bucket holds, so splitting alone cannot separate them.
        constexpr int kLooks = 600;
        std::vector<std::string> symbols;
        std::vector<VisualRef> made;
        for (int i = 0; i < kLooks; ++i) {
            symbols.push_back(colliding_symbol(0x1000 + static_cast<std::uint64_t>(i), 0xfeed));
            made.push_back(plain_visual(symbols.back()));
            made.push_back(scene_frame_visual(symbols.back(), std::nullopt, true, false, false));
        }
        for (int i = 0; i < kLooks; ++i) {
            ASSERT_EQ(plain_visual(symbols[i]), made[2 * i]);
            ASSERT_EQ(scene_frame_visual(symbols[i], std::nullopt, true, false, false),
                      made[2 * i + 1]);
            ASSERT_EQ(made[2 * i]->symbol, symbols[i]);
        }
        EXPECT_EQ(std::unordered_set<VisualRef>(made.begin(), made.end()).size(), made.size());
    });
}

}  // namespace
}  // namespace rilk
