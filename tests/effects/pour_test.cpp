/*
 * Checks how the pour effect releases text in batches from one edge of the canvas and brings it
 * home. The timing, start and speed tests share five letters in the corner of a 5 x 3 canvas, so
 * ticks and places can be written out by hand. Several tests read positions, paths or scenes
 * straight after the build, while the timing test runs to the end and compares release ticks and
 * the last frame. The speed test replays the random draws on the same seed, so their order and
 * number matter.
 */
#include "effects/pour.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

Pour& effect_of(Built& b) {
    return dynamic_cast<Pour&>(*b.effect);
}

// "ABC" over "DE" in the bottom-left corner of a 5 x 3 canvas: A (1,2) B (2,2) C (3,2)
// D (1,1) E (2,1).
TerminalConfig corner_config() {
    TerminalConfig config = host_config(5, 3);
    config.anchor_canvas = Anchor::SW;
    config.anchor_text = Anchor::SW;
    return config;
}
constexpr std::string_view kText = "ABC\nDE";

// Runs the effect to its end and notes for each character the first tick on which it is visible.
// The key is the first byte of the symbol, so the text needs distinct single-byte characters. If
// last is given, it is left holding the final frame.
std::map<char, std::size_t> release_ticks(Built& b, std::string* last = nullptr) {
    std::map<char, std::size_t> shown_on;
    std::size_t tick = 0;
    while (auto frame = b.next()) {
        ++tick;
        if (last) *last = *frame;
        for (const CharId id : b.ctx.terminal.input_ids)
            if (b.ch(id).visible && !shown_on.count(b.ch(id).symbol[0]))
                shown_on[b.ch(id).symbol[0]] = tick;
    }
    return shown_on;
}

TEST(Pour, BatchesComeEveryGapPlusOneTicksAndZigZagThroughTheGroups) {
    // "down": the bottom row first, left to right; the row above right to left.
    struct Case {
        std::vector<std::string> args;
        std::map<char, std::size_t> shown_on;
    };
    // A batch does not cross into the next group: at speed 2 the row of three gives C and B, then
    // A alone, and a gap of 1 puts the batches on ticks 1, 3 and 5. With "up" the top row leads
    // from left to right and the lower one follows as E, D.
    const Case cases[] = {
        {{}, {{'D', 1}, {'E', 1}, {'C', 3}, {'B', 3}, {'A', 5}}},
        {{"--gap", "0"}, {{'D', 1}, {'E', 1}, {'C', 2}, {'B', 2}, {'A', 3}}},
        {{"--gap", "2"}, {{'D', 1}, {'E', 1}, {'C', 4}, {'B', 4}, {'A', 7}}},
        {{"--pour-speed", "1"}, {{'D', 1}, {'E', 3}, {'C', 5}, {'B', 7}, {'A', 9}}},
        // A batch without bound takes the rest of its group and no more.
        {{"--pour-speed", std::to_string(std::numeric_limits<std::int64_t>::max())},
         {{'D', 1}, {'E', 1}, {'C', 3}, {'B', 3}, {'A', 3}}},
        {{"--pour-direction", "up"}, {{'A', 1}, {'B', 1}, {'C', 3}, {'E', 5}, {'D', 5}}},
    };
    for (const Case& c : cases) {
        std::string where;
        for (const auto& a : c.args) where += a + " ";
        Built b = must_build("pour", c.args, kText, corner_config());
        std::string last;
        EXPECT_EQ(release_ticks(b, &last), c.shown_on) << where;

        // All home in the final colour of the map over the text.
        const PourConfig& config = effect_of(b).config();
        // Worked out again from the effect's own options, so the check follows the defaults
        // instead of fixed colours.
        const FinalGradient final =
            make_final_gradient(b.ctx, config.final_gradient_stops, config.final_gradient_steps,
                                config.final_gradient_direction)
                .value();
        const auto cells = cells_of(last, 5, 3);
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            EXPECT_EQ(cell_at(cells, 5, 3, ch.input_coord).ch, first_code_point(ch.symbol));
            EXPECT_EQ(cell_at(cells, 5, 3, ch.input_coord).fg,
                      rgb_of(*final.color_at(ch.input_coord)))
                << where;
        }
        // Asking again after the end still gives no frame.
        EXPECT_FALSE(b.next().has_value());
    }
}

TEST(Pour, StartsOnTheCanvasEdgeInTheCharactersOwnLine) {
    struct Case {
        std::string direction;
        Coord a_start;  // A's home is (1, 2)
        Coord e_start;  // E's home is (2, 1)
    };
    // Up and down keep the column and start on row 1 or 3; left and right keep the row and start
    // in column 5 or 1. With "right" it is A that already stands at home.
    const Case cases[] = {
        {"up", {1, 1}, {2, 1}},  // E already stands on the entry edge
        {"down", {1, 3}, {2, 3}},
        {"left", {5, 2}, {5, 1}},
        {"right", {1, 2}, {1, 1}},
    };
    for (const Case& c : cases) {
        Built b = must_build("pour", {"--pour-direction", c.direction}, kText, corner_config());
        for (const CharId id : b.ctx.terminal.input_ids) {
            const Character& ch = b.ch(id);
            if (ch.symbol == "A" || ch.symbol == "E") {
                EXPECT_EQ(ch.motion.coord, ch.symbol == "A" ? c.a_start : c.e_start)
                    << c.direction << " " << ch.symbol;
            }
        }
    }
}

TEST(Pour, DrawsOneSpeedPerCharacterInGroupedOrder) {
    const std::uint64_t seed = 77;
    // The second range has no width, so each speed is 0.5 whatever is drawn; the check after the
    // loop still demands one draw per character.
    for (const std::string range : {"0.4-0.6", "0.5-0.5"}) {
        Built b =
            must_build("pour", {"--movement-speed-range", range}, kText, corner_config(), seed);
        const FloatRange bounds = effect_of(b).config().movement_speed_range;
        Rng reference = Rng::from_seed(seed);
        for (const auto& group : b.ctx.terminal.characters_in_groups(
                 CharacterSelection::input_only(), CharacterGroup::row_bottom_to_top))
            for (const CharId id : group) {
                // In 0.4-0.6 a draw of 0.25 gives about 0.45. The comparison below is exact, so a
                // formula that rounds differently would fail.
                const double expected =
                    bounds.low + reference.random() * (bounds.high - bounds.low);
                EXPECT_EQ(b.ch(id).motion.paths.get("0")->speed, expected) << range;
            }
        EXPECT_EQ(b.ctx.rng.next_u64(), reference.next_u64()) << range;
    }
}

TEST(Pour, DynamicHandlingFadesToWhateverInputColoursThereAre) {
    TerminalConfig config = corner_config();
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // a: none; b: foreground; c: background only.
    Built b = must_build("pour", {}, "a\x1b[38;2;0;200;0mb\x1b[0m\x1b[48;2;0;0;90mc", config);
    std::map<std::string, const Scene*> scenes;
    for (const CharId id : b.ctx.terminal.input_ids)
        scenes[b.ch(id).symbol] = b.ch(id).animation.scenes.get("0");
    // Guards the lookups below: operator[] on a missing symbol would insert a null pointer, which
    // would then be dereferenced.
    ASSERT_EQ(scenes.size(), 3u);
    EXPECT_EQ(scenes["a"]->frames.size(), 1u);
    // A visual without a colours object and one whose object has neither side set both count as
    // uncoloured.
    EXPECT_FALSE(
        scenes["a"]->frames[0].visual->colors &&
        (scenes["a"]->frames[0].visual->colors->fg || scenes["a"]->frames[0].visual->colors->bg));
    // The input colour is where the fade ends; the side the input did not set stays unset in the
    // last frame.
    ASSERT_EQ(scenes["b"]->frames.size(), 11u);
    EXPECT_EQ(scenes["b"]->frames.back().visual->colors->fg->rgb, (Rgb{0, 200, 0}));
    EXPECT_FALSE(scenes["b"]->frames.back().visual->colors->bg);
    ASSERT_EQ(scenes["c"]->frames.size(), 11u);
    EXPECT_EQ(scenes["c"]->frames.back().visual->colors->bg->rgb, (Rgb{0, 0, 90}));
    EXPECT_FALSE(scenes["c"]->frames.back().visual->colors->fg);
}

TEST(Pour, ReadsItsDefaultsAndRefusesBadValues) {
    auto parsed = parse_effect("pour");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const PourConfig& config = std::get<EffectCommand>(parsed).config<PourConfig>();
    EXPECT_EQ(config.pour_direction, PourDirection::Down);
    EXPECT_EQ(config.pour_speed, 2);
    EXPECT_EQ(config.movement_speed_range, (FloatRange{0.4, 0.6}));
    EXPECT_EQ(config.gap, 1);
    EXPECT_EQ(config.starting_color.rgb, (Rgb{255, 255, 255}));
    EXPECT_EQ(config.final_gradient_frames, 6);
    EXPECT_EQ(config.movement_easing, Easing(EasingKind::InQuad));

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Choices are matched by exact case, so "Down" fails although "down" is listed. The last
    // message speaks of a frame duration and does not name the option, unlike the two before it.
    const Case cases[] = {
        {{"--pour-direction", "Down"},
         "invalid value 'Down' for '--pour-direction <POUR_DIRECTION>': invalid choice: 'Down' "
         "(choose from 'up', 'down', 'left', 'right')"},
        {{"--pour-speed", "0"},
         "invalid value '0' for '--pour-speed <POUR_SPEED>': 0 is not a valid value. Argument "
         "must be an int > 0."},
        {{"--final-gradient-frames", "0"}, "Frame duration must be at least 1. Received: 0"},
    };
    for (const Case& c : cases) {
        auto built = build_with("pour", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
