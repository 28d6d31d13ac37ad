/*
 * Checks the bubbles effect from option parsing to the last tick. Most tests build it on a small
 * terminal through must_build, then look at its pending bubbles, scenes and paths, or tick it with
 * next until it ends. A fixed seed makes a build repeatable, so one test runs a second generator
 * beside it and predicts what was drawn. Scenes and paths are fetched by name, so renaming or
 * renumbering them in the effect breaks the lookups here.
 */
#include "effects/bubbles.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"
#include "utils/geometry.hpp"

namespace rilk::fxtest {
namespace {

// The reference form of dynamic_cast throws std::bad_cast on a mismatch, so a wrong effect ends
// the test here instead of handing on a null pointer.
Bubbles& bubbles_of(Built& b) {
    return dynamic_cast<Bubbles&>(*b.effect);
}

TEST(BubblesOptions, DefaultsAndRefusals) {
    auto parsed = parse_effect("bubbles");
    // The result is a variant of a command or an error string. ASSERT leaves the test on an error,
    // before std::get would throw std::bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const auto& config = std::get<EffectCommand>(parsed).config<BubblesConfig>();
    EXPECT_FALSE(config.rainbow);
    EXPECT_EQ(hexes(config.bubble_colors),
              (std::vector<std::string>{"d33aff", "7395c4", "43c2a7", "02ff7f"}));
    EXPECT_EQ(hex_of(config.pop_color), "ffffff");
    EXPECT_EQ(config.bubble_speed, 0.5);
    EXPECT_EQ(config.bubble_delay, 20);
    EXPECT_EQ(config.pop_condition, PopCondition::Row);
    EXPECT_EQ(config.movement_easing, Easing(EasingKind::InOutSine));
    EXPECT_EQ(hexes(config.final_gradient_stops), (std::vector<std::string>{"d33aff", "02ff7f"}));
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Diagonal);

    auto given =
        parse_effect("bubbles", {"--rainbow", "--pop-condition", "anywhere", "--bubble-colors",
                                 "ff0000", "00ff00", "--final-gradient-steps", "5", "7",
                                 "--movement-easing", "IN_OUT_QUAD"});
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(given));
    const auto& changed = std::get<EffectCommand>(given).config<BubblesConfig>();
    EXPECT_TRUE(changed.rainbow);
    // The cast pins the number behind the enumerator as well as its name: anywhere is 2 and,
    // further down, bottom is 1. Reordering PopCondition fails here.
    EXPECT_EQ(static_cast<int>(changed.pop_condition), 2);
    EXPECT_EQ(hexes(changed.bubble_colors), (std::vector<std::string>{"ff0000", "00ff00"}));
    EXPECT_EQ(changed.final_gradient_steps, (std::vector<std::int64_t>{5, 7}));
    EXPECT_EQ(changed.movement_easing, Easing(EasingKind::InOutQuad));
    auto bottom = parse_effect("bubbles", {"--pop-condition", "bottom"});
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(bottom));
    EXPECT_EQ(
        static_cast<int>(std::get<EffectCommand>(bottom).config<BubblesConfig>().pop_condition), 1);

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::string choices = "(choose from 'row', 'bottom', 'anywhere')";
    // Choices are matched whole: a capital letter, a trailing space or an empty string is refused,
    // and the message quotes the value untrimmed. For the two numbers 0 is the edge, since both
    // must be greater than 0.
    const Case refused[] = {
        {{"--pop-condition", "Row"},
         "invalid value 'Row' for '--pop-condition <POP_CONDITION>': invalid choice: 'Row' " +
             choices},
        {{"--pop-condition", "bottom "},
         "invalid value 'bottom ' for '--pop-condition <POP_CONDITION>': invalid choice: "
         "'bottom ' " +
             choices},
        {{"--pop-condition", ""},
         "invalid value '' for '--pop-condition <POP_CONDITION>': invalid choice: '' " + choices},
        {{"--bubble-delay", "0"},
         "invalid value '0' for '--bubble-delay <BUBBLE_DELAY>': 0 is not a valid value. Argument "
         "must be an int > 0."},
        {{"--bubble-speed", "0"},
         "invalid value '0' for '--bubble-speed <BUBBLE_SPEED>': 0 is not a valid value. Argument "
         "must be a float > 0."},
    };
    for (const Case& c : refused) {
        auto r = parse_effect("bubbles", c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.args[1];
        EXPECT_EQ(std::get<std::string>(r), c.message);
    }
}

TEST(Bubbles, RainbowGradientHasThirtyOneColours) {
    const Bubbles fx{BubblesConfig{}};
    const auto& spectrum = fx.rainbow_gradient().spectrum;
    ASSERT_EQ(spectrum.size(), 31u);
    EXPECT_EQ(hex_of(spectrum.front()), "e81416");
    EXPECT_EQ(hex_of(spectrum.back()), "70369d");
}

// Replays the build's draws bubble by bubble and checks what each bubble was given.
TEST(Bubbles, BuildCutsBubblesFromTheBottomRowWithSeededDraws) {
    // The texts hold 6, 4 and 32 letters: six can leave a single letter over, four is below the
    // smallest drawn bubble size, and 32 needs at least two bubbles.
    const std::string texts[] = {"ABC\nDEF", "ABCD", "ABCDEFGH\nIJKLMNOPQRSTUVWXYZabcdef"};
    const PopCondition conditions[] = {PopCondition::Row, PopCondition::Anywhere};
    for (const std::string& text : texts) {
        for (const PopCondition condition : conditions) {
            const std::string name = condition == PopCondition::Row ? "row" : "anywhere";
            const std::uint64_t seed = 23;
            Built b =
                must_build("bubbles", {"--pop-condition", name}, text, corner_config(40, 12), seed);
            Bubbles& fx = bubbles_of(b);
            // ref starts from the build's seed and has to repeat its draws in the same order with
            // the same bounds. One extra, missing or swapped draw shifts the values that follow.
            Rng ref = Rng::from_seed(seed);
            std::vector<CharId> order;
            for (const auto& row :
                 b.ctx.terminal.characters_in_groups(Terminal::CharacterSelection::input_only(),
                                                     Terminal::CharacterGroup::row_bottom_to_top))
                order.insert(order.end(), row.begin(), row.end());
            std::size_t taken = 0;
            for (const Bubble& bubble : fx.pending()) {
                const std::size_t left = order.size() - taken;
                // Fewer than five left are taken whole without a draw; otherwise the size is drawn
                // from 5 to 20, capped by what is left. With 6 letters the range is 5 to 6: a 5
                // leaves one letter, which becomes a bubble of its own and uses no size draw.
                const std::size_t size =
                    left < 5 ? left
                             : static_cast<std::size_t>(ref.randint(
                                   5, static_cast<std::int64_t>(std::min<std::size_t>(left, 20))));
                const std::vector<CharId> members(order.begin() + taken,
                                                  order.begin() + taken + size);
                taken += size;
                const Coord start{ref.randint(1, 40), 22};
                // Anywhere costs one more draw between the start column and the destination. Its
                // value is not compared, but skipping it would put destination and colour out of
                // step.
                if (condition == PopCondition::Anywhere) ref.random();
                const std::int64_t destination = ref.randint(1, 40);
                const Color color = ref.choice(fx.config().bubble_colors);

                EXPECT_EQ(bubble.members, members) << text;
                // Integer division with a floor of 1: 20 members give radius 4, 9 give 1, and 3
                // give 0, which is raised to 1.
                EXPECT_EQ(bubble.radius, std::max<std::int64_t>(1, size / 5));
                EXPECT_FALSE(bubble.popped);
                // A bubble may span two rows, so the smallest row among all its members is worked
                // out. Under Anywhere the expected row is 1 whatever the members are.
                std::int64_t lowest = b.ch(members[0]).input_coord.row;
                for (const CharId id : members) lowest = std::min(lowest, b.ch(id).input_coord.row);
                EXPECT_EQ(bubble.pop_row, condition == PopCondition::Row ? lowest : 1);
                const Character& anchor = b.ch(bubble.anchor);
                EXPECT_EQ(anchor.motion.coord, start);
                EXPECT_FALSE(anchor.visible);
                EXPECT_EQ(anchor.motion.paths.get("0")->waypoints.at(0).coord,
                          (Coord{destination, bubble.pop_row}));
                const std::vector<Coord> ring =
                    coords_on_circle(start, bubble.radius, static_cast<std::int64_t>(size), false);
                for (std::size_t i = 0; i < size; ++i) {
                    const Character& ch = b.ch(members[i]);
                    EXPECT_EQ(ch.motion.coord, ring[i]);
                    EXPECT_FALSE(ch.visible);
                    EXPECT_EQ(ch.layer, 1);
                    const Scene& look = *ch.animation.scenes.get("3");
                    ASSERT_EQ(look.frames.size(), 1u);
                    EXPECT_EQ(fg_hex(look.frames[0]), hex_of(color));
                    // Both sides are pointers, so the character must be showing that very frame,
                    // not one that merely looks alike.
                    EXPECT_EQ(ch.animation.current_visual, look.frames[0].visual);
                }
            }
            EXPECT_EQ(taken, order.size()) << text;
            // Comparing the next raw number catches draws made after the last bubble, which no
            // bubble's own values would show.
            EXPECT_EQ(b.ctx.rng.next_u64(), ref.next_u64()) << text << " " << name;
        }
    }
}

TEST(Bubbles, CharacterScenesPopSparkAndSettleIntoTheFinalColour) {
    Built b = must_build("bubbles", {}, "AB", corner_config(10, 4));
    Bubbles& fx = bubbles_of(b);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        const Scene& pop = *ch.animation.scenes.get("pop_1");
        const Scene& spark = *ch.animation.scenes.get("1");
        const Scene& settle = *ch.animation.scenes.get("2");
        ASSERT_EQ(pop.frames.size(), 1u);
        EXPECT_EQ(pop.frames[0].visual->symbol, "*");
        EXPECT_EQ(pop.frames[0].duration, 9);
        EXPECT_EQ(spark.frames.at(0).visual->symbol, "'");
        EXPECT_EQ(fg_hex(spark.frames[0]), "ffffff");
        // Nine frames, the first lasting 6 ticks, lead from the default pop colour, ffffff, to the
        // character's own final colour.
        ASSERT_EQ(settle.frames.size(), 9u);
        EXPECT_EQ(settle.frames[0].duration, 6);
        EXPECT_EQ(fg_hex(settle.frames.front()), "ffffff");
        EXPECT_EQ(fg_hex(settle.frames.back()), hex_of(*fx.final_colors().at(id).fg));
        const Path& home = *ch.motion.paths.get("final");
        EXPECT_EQ(home.speed, 0.3);
        EXPECT_EQ(home.waypoints.at(0).coord, ch.input_coord);
    }
}

TEST(Bubbles, RainbowMembersStartFurtherAlongTheRainbowAndLoop) {
    Built b = must_build("bubbles", {"--rainbow"}, "ABCDEFGHIJKLMNOPQRST", corner_config(30, 6), 2);
    Bubbles& fx = bubbles_of(b);
    const auto& spectrum = fx.rainbow_gradient().spectrum;
    for (const Bubble& bubble : fx.pending()) {
        for (std::size_t k = 0; k < bubble.members.size(); ++k) {
            const Scene& look = *b.ch(bubble.members[k]).animation.scenes.get("3");
            ASSERT_EQ(look.frames.size(), 31u);
            EXPECT_TRUE(look.looping);
            // The start index is k(k + 1) modulo 31, with k counted afresh in each bubble: 0, 2,
            // 6, 12, 20, 30, then 42 wraps to 11.
            EXPECT_EQ(fg_hex(look.frames[0]), hex_of(spectrum[(k * (k + 1)) % 31])) << k;
        }
    }
}

TEST(Bubbles, ReleasesEveryDelayTicksAndEndsWithTheTextHome) {
    // Bubbles float for long enough that the first three releases fall on calls 21, 41, 61.
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\nabcdefghijklmnopqrstuvwxyz";
    Built b = must_build("bubbles", {}, text, corner_config(60, 12), 4);
    Bubbles& fx = bubbles_of(b);
    // 52 letters at no more than 20 a bubble make at least three bubbles, enough for the releases
    // looked for.
    ASSERT_GE(fx.pending().size(), 3u);
    std::vector<int> releases;
    std::size_t pending = fx.pending().size();
    for (int call = 1; call <= 61; ++call) {
        ASSERT_TRUE(b.next().has_value());
        // A release shows as a change in the pending count. With the default delay of 20, the
        // first comes after 20 full calls, on call 21, and the next ones 20 calls apart.
        if (fx.pending().size() != pending) releases.push_back(call);
        pending = fx.pending().size();
    }
    EXPECT_EQ(releases, (std::vector<int>{21, 41, 61}));

    // Carries on from call 62. The checks below describe the end state, so an unfinished run has
    // to stop the test.
    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(fx.pending().empty());
    EXPECT_TRUE(fx.floating().empty());
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        EXPECT_EQ(ch.motion.coord, ch.input_coord);
        EXPECT_EQ(ch.layer, 0);
        EXPECT_TRUE(ch.motion.paths.get("pop_out") != nullptr);
        EXPECT_EQ(hex_of(ch.animation.current_visual->fg_code),
                  hex_of(*fx.final_colors().at(id).fg));
    }
    for (const CharId id : b.ctx.terminal.added_ids) EXPECT_FALSE(b.ch(id).visible);
    // Asking again after the end must give nothing rather than start anew.
    EXPECT_FALSE(b.next().has_value());
}

TEST(Bubbles, DynamicHandlingSettlesIntoTheInputColours) {
    TerminalConfig config = corner_config(10, 4);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("bubbles", {}, "a\x1b[48;2;1;2;3mb\x1b[0m", config);
    const auto ids = b.ctx.terminal.input_ids;
    const Scene& plain = *b.ch(ids[0]).animation.scenes.get("2");
    // With no input colour there is nothing to blend towards, so one frame without a foreground
    // takes the place of the gradient.
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0].duration, 6);
    EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
    const Scene& background = *b.ch(ids[1]).animation.scenes.get("2");
    // A background alone is enough for the nine blend frames, but the last one drops the
    // foreground and keeps just the input background.
    ASSERT_EQ(background.frames.size(), 9u);
    EXPECT_EQ(fg_hex(background.frames.back()), std::nullopt);
    EXPECT_EQ(bg_hex(background.frames.back()), "010203");
}

}  // namespace
}  // namespace rilk::fxtest
