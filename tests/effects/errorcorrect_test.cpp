/*
 * Checks the errorcorrect effect, in which pairs of characters start on each other's home and
 * travel back one pair after another. The tests read the pair list, the characters' positions and
 * layers and the drawn cells, stepping tick by tick or running the effect to its end. The pair
 * list is empty after a run, so what a test needs from it has to be fetched beforehand. Further
 * tests cover a text without pairs, the colours on the way and at the end, equal seeds and refused
 * options.
 */
#include "effects/errorcorrect.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "effects/harness.hpp"
#include "utils/numeric.hpp"

namespace rilk::fxtest {
namespace {

ErrorCorrect& effect_of(Built& b) {
    return dynamic_cast<ErrorCorrect&>(*b.effect);
}

// The letters repeat after Z, so texts longer than 26 hold a symbol more than once and characters
// are told apart by id.
std::string text_of(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += static_cast<char>('A' + i % 26);
    return text;
}

// Compares where each character stands now with its home, so the result depends on the moment:
// after the build it holds the swapped characters, after a full run it has to be empty.
std::set<CharId> displaced(Built& b) {
    std::set<CharId> out;
    for (const CharId id : b.ctx.terminal.input_ids)
        if (b.ch(id).motion.coord != b.ch(id).input_coord) out.insert(id);
    return out;
}

TEST(ErrorCorrect, PairCountFollowsTheShareOfCharacters) {
    struct Case {
        std::size_t characters;
        std::string error_pairs;
        std::size_t pairs;
    };
    // The share is cut to a whole number, 9 x 0.1 = 0.9 giving 0 and 25 x 0.1 = 2.5 giving 2, then
    // limited to half the characters: 7 x 0.9 = 6.3 comes down to 3. The product 2 x 1e300 lies
    // beyond any built-in integer type, so that case covers a share that cannot be converted as it
    // is.
    const Case cases[] = {
        {9, "0.1", 0}, {10, "0.1", 1},  {25, "0.1", 2},
        {7, "0.9", 3},  // no more than half the characters can pair up; one stays in place
        {1, "1", 0},   {2, "1e300", 1},
    };
    for (const Case& c : cases) {
        Built b = must_build("errorcorrect", {"--error-pairs", c.error_pairs},
                             text_of(c.characters), host_config(40, 3));
        const auto& pairs = effect_of(b).swap_pairs();
        EXPECT_EQ(pairs.size(), c.pairs) << c.characters << " x " << c.error_pairs;
        // Two displaced characters per pair also show that no character belongs to two pairs.
        EXPECT_EQ(displaced(b).size(), 2 * c.pairs) << c.characters;
        // Partners stand on each other's home.
        for (const auto& [first, second] : pairs) {
            EXPECT_EQ(b.ch(first).motion.coord, b.ch(second).input_coord);
            EXPECT_EQ(b.ch(second).motion.coord, b.ch(first).input_coord);
        }
    }
}

TEST(ErrorCorrect, WithoutPairsTheTextStandsForAPairsCourseThenEnds) {
    // As long as one pair's scenes take without travelling: 20 error frames, 8 rising, 7
    // falling and 11 corrected frames, 3 ticks each. One frame and out would have a pinned
    // errorcorrect rebuilt on every tick.
    constexpr std::size_t kCourse = 3 * (20 + 8 + 7 + 11);
    struct Case {
        std::string text;
        std::vector<std::string> args;
    };
    // Two ways to end up without pairs: nine characters at the default share, and a single
    // character that has nobody to trade with.
    const Case cases[] = {{"ABCDEFGHI", {}}, {"A", {"--error-pairs", "1"}}};
    for (const Case& c : cases) {
        Built b = must_build("errorcorrect", c.args, c.text, host_config(12, 1));
        const Frames run = run_all(b.ctx, *b.effect);
        ASSERT_TRUE(run.finished);
        ASSERT_EQ(run.frames.size(), kCourse) << c.text;
        EXPECT_NE(plain_text(run.frames.front()).find(c.text), std::string::npos);
        EXPECT_EQ(run.frames.front(), run.frames.back());
        EXPECT_FALSE(b.next().has_value());
    }
}

TEST(ErrorCorrect, OpeningLookAndPairSchedule) {
    // Six characters at a share of 0.5 make three pairs, so no character stands at home at the
    // start.
    Built b = must_build("errorcorrect", {"--error-pairs", "0.5", "--swap-delay", "2"}, text_of(6),
                         host_config(8, 1));
    // A copy, because the effect's own list shrinks as it runs.
    const auto pairs = effect_of(b).swap_pairs();
    ASSERT_EQ(pairs.size(), 3u);
    // Waiting characters stand in the error colour at their partner's home (the first pair
    // already flashes on tick 1).
    const auto opening = cells_of(*b.next(), 8, 1);
    for (std::size_t k = 1; k < pairs.size(); ++k) {
        // The first partner stands on the second one's home, so the cell is looked up by one and
        // the symbol by the other.
        const auto [first, second] = pairs[k];
        const ssaver::Cell& cell = cell_at(opening, 8, 1, b.ch(second).input_coord);
        EXPECT_EQ(cell.ch, first_code_point(b.ch(first).symbol));
        EXPECT_EQ(cell.fg, (ssaver::Rgb{0xe7, 0x4c, 0x3c}));
    }
    // Pair k starts on tick 1 + (k - 1) * (delay + 1): ticks 1, 4 and 7.
    std::vector<std::size_t> started;
    // The first pair is entered beforehand, since it already moves on tick 1 and the loop begins
    // at tick 2. insert reports true once per id, which records the tick on which a character is
    // first seen active.
    std::set<CharId> seen{pairs[0].first, pairs[0].second};
    for (std::size_t tick = 2; tick <= 8; ++tick) {
        ASSERT_TRUE(b.next());
        for (const CharId id : b.ctx.active.to_vec())
            if (seen.insert(id).second) started.push_back(tick);
    }
    // Two entries per pair, on ticks 1 + 3 = 4 and 1 + 6 = 7.
    EXPECT_EQ(started, (std::vector<std::size_t>{4, 4, 7, 7}));
}

TEST(ErrorCorrect, MoversTravelOnTopAndSettleHomeOnLayerZero) {
    Built b = must_build("errorcorrect", {"--error-pairs", "1"}, "AB", host_config(4, 1));
    const CharId a = b.ctx.terminal.input_ids[0];
    // Without this flag the layer check would pass unnoticed if the character never had an active
    // path.
    bool travelled = false;
    while (b.next()) {
        if (b.ch(a).motion.active_path) {
            travelled = true;
            EXPECT_EQ(b.ch(a).layer, 1);
        }
    }
    EXPECT_TRUE(travelled);
    for (const CharId id : b.ctx.terminal.input_ids) {
        EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
        EXPECT_EQ(b.ch(id).layer, 0);
    }
}

TEST(ErrorCorrect, ALongSwapDelayStillBringsEveryPairHomeAndThenStaysFinished) {
    // The delay outlasts a pair's course: the text stands with nothing moving until the next
    // pair is due.
    constexpr std::size_t kDelay = 400;
    Built b = must_build("errorcorrect", {"--error-pairs", "1", "--swap-delay", "400"},
                         text_of(4), host_config(6, 1));
    ASSERT_EQ(effect_of(b).swap_pairs().size(), 2u);
    // Read before the run, which leaves the list empty.
    const CharId second_pair = effect_of(b).swap_pairs()[1].first;
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    // The second pair starts on tick 1 + (delay + 1) and needs its whole course after that.
    EXPECT_GT(run.frames.size(), kDelay + 1);
    EXPECT_TRUE(effect_of(b).swap_pairs().empty());
    EXPECT_TRUE(displaced(b).empty());
    EXPECT_EQ(b.ch(second_pair).layer, 0);
    EXPECT_NE(plain_text(run.frames.back()).find(text_of(4)), std::string::npos);
    // Finished means finished, also once the countdown has run out again.
    for (std::size_t i = 0; i < 2 * kDelay; ++i) ASSERT_FALSE(b.next().has_value()) << i;
}

TEST(ErrorCorrect, TheTravellingBlockColourFollowsTheDistanceCovered) {
    // Two characters 21 columns apart trade places; the block's colour along the error gradient
    // is picked by the share of the way home, not by time.
    Built b = must_build("errorcorrect", {"--error-pairs", "1", "--movement-speed", "0.5"},
                         "A" + std::string(20, ' ') + "B", host_config(22, 1));
    ASSERT_EQ(effect_of(b).swap_pairs().size(), 1u);
    // Ten steps between the two colours give eleven entries, so valid indices run from 0 to 10.
    const Gradient gradient =
        Gradient::make({effect_of(b).config().error_color, effect_of(b).config().correct_color},
                       {10}, true, false)
            .value();
    ASSERT_EQ(gradient.spectrum.size(), 11u);
    const CharId a = b.ctx.terminal.input_ids[0];
    std::size_t travelling = 0;
    std::set<std::size_t> shown;
    while (b.next()) {
        const Character& ch = b.ch(a);
        if (!ch.motion.active_path) continue;
        const Path& path = *ch.motion.paths.get(*ch.motion.active_path);
        const double d = path.total_distance;
        const double t = path.distance_travelled;
        // The floor of 1 keeps the division below defined for a path of no length.
        const double u = std::max(d, 1.0);
        // Over 21 columns the share starts at 1/21, index 0, passes 10.5/21 halfway, index 5, and
        // ends at 20/21, where 9.52 rounds to index 10. The inner floor counts at least one column
        // as still to go, the outer one at least one as covered, so the share stays above 0 and
        // the index within the gradient.
        const double p = std::max(u - std::max(d - t, 1.0), 1.0) / u;
        const auto i = static_cast<std::size_t>(round_half_even(10.0 * p));
        ASSERT_EQ(ch.animation.current_visual->symbol, "█");
        EXPECT_EQ(hex_of(ch.animation.current_visual->fg_code), hex_of(gradient.spectrum[i]))
            << "travelled " << t << " of " << d;
        shown.insert(i);
        ++travelling;
    }
    // About 42 ticks on the way (21 columns at 0.5), longer than the scene's own 33 ticks.
    EXPECT_GT(travelling, 33u);
    // More than five of the eleven colours have to appear, which rules out a block that keeps one
    // colour all the way.
    EXPECT_GT(shown.size(), 5u);
}

TEST(ErrorCorrect, DynamicHandlingEndsInTheInputColours) {
    TerminalConfig config = host_config(4, 1);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b =
        must_build("errorcorrect", {"--error-pairs", "1"}, "a\x1b[38;2;0;200;0mb\x1b[0m", config);
    ASSERT_EQ(effect_of(b).swap_pairs().size(), 1u);
    std::optional<std::string> last;
    while (auto frame = b.next()) last = std::move(frame);
    ASSERT_TRUE(last);
    const auto cells = cells_of(*last, 4, 1);
    const CharId plain = b.ctx.terminal.input_ids[0];
    const CharId green = b.ctx.terminal.input_ids[1];
    EXPECT_EQ(cell_at(cells, 4, 1, b.ch(green).input_coord).fg, (ssaver::Rgb{0, 200, 0}));
    // The plain character is checked on its visual, whose foreground is an optional and so can
    // show that no colour was set.
    const CharacterVisual* look = b.ch(plain).animation.current_visual;
    ASSERT_NE(look, nullptr);
    EXPECT_EQ(look->symbol, "a");
    EXPECT_FALSE(look->fg_code.has_value());
}

TEST(ErrorCorrect, SameSeedSamePairs) {
    const std::string text = text_of(60);
    Built one = must_build("errorcorrect", {}, text, host_config(70, 2), 5);
    Built two = must_build("errorcorrect", {}, text, host_config(70, 2), 5);
    EXPECT_EQ(effect_of(one).swap_pairs(), effect_of(two).swap_pairs());
}

TEST(ErrorCorrect, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // One case each for a float and an integer at the edge of the allowed range, an unreadable
    // colour and an unreadable number.
    const Case cases[] = {
        {{"--error-pairs", "0"},
         "invalid value '0' for '--error-pairs <ERROR_PAIRS>': 0 is not a valid value. Argument "
         "must be a float > 0."},
        {{"--swap-delay", "0"},
         "invalid value '0' for '--swap-delay <SWAP_DELAY>': 0 is not a valid value. Argument "
         "must be an int > 0."},
        {{"--correct-color", "zz"},
         "invalid value 'zz' for '--correct-color <CORRECT_COLOR>': invalid color value: 'zz'"},
        {{"--movement-speed", "fast"},
         "invalid value 'fast' for '--movement-speed <MOVEMENT_SPEED>': invalid float value: "
         "'fast'"},
    };
    for (const Case& c : cases) {
        auto parsed = parse_effect("errorcorrect", c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.message;
        EXPECT_EQ(std::get<std::string>(parsed), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
