/*
 * Checks the fireworks effect from its options through the sizes it derives and the paths it
 * builds to the last frame. Characters are grouped into shells that share a launch column, an apex
 * and a colour; each character rises, bursts to a point of its own, falls along an arc and lands
 * at home. The build draws the random values for these up front, and a second generator with the
 * same seed replays them. Scenes of later shells are made at their launch, so tests that read them
 * first step the effect until its shell list is empty.
 */
#include "effects/fireworks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"
#include "utils/geometry.hpp"

namespace rilk::fxtest {
namespace {

Fireworks& fireworks_of(Built& b) {
    return dynamic_cast<Fireworks&>(*b.effect);
}

TEST(FireworksOptions, DefaultsAndRefusals) {
    auto parsed = parse_effect("fireworks");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    const auto& config = std::get<EffectCommand>(parsed).config<FireworksConfig>();
    EXPECT_FALSE(config.explode_anywhere);
    // hexes keeps the spelling a colour was given in: the defaults come back in capitals, the
    // ff0000 passed below in lower case.
    EXPECT_EQ(hexes(config.firework_colors),
              (std::vector<std::string>{"88F7E2", "44D492", "F5EB67", "FFA15C", "FA233E"}));
    EXPECT_EQ(config.firework_symbol, "o");
    EXPECT_EQ(config.firework_volume, 0.05);
    EXPECT_EQ(config.launch_delay, 45);
    EXPECT_EQ(config.explode_distance, 0.2);
    EXPECT_EQ(hexes(config.final_gradient_stops),
              (std::vector<std::string>{"8A008A", "00D1FF", "FFFFFF"}));
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Horizontal);

    // Zero is the lowest value accepted for both the delay and the volume. The symbol é takes more
    // than one byte in UTF-8 but counts as one character, unlike the oo refused below.
    auto given = parse_effect(
        "fireworks", {"--explode-anywhere", "--firework-colors", "ff0000", "--launch-delay", "0",
                      "--firework-volume", "0", "--firework-symbol", "é"});
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(given));
    const auto& changed = std::get<EffectCommand>(given).config<FireworksConfig>();
    EXPECT_TRUE(changed.explode_anywhere);
    EXPECT_EQ(hexes(changed.firework_colors), (std::vector<std::string>{"ff0000"}));
    EXPECT_EQ(changed.launch_delay, 0);
    EXPECT_EQ(changed.firework_volume, 0.0);
    EXPECT_EQ(changed.firework_symbol, "é");

    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case refused[] = {
        {{"--firework-volume", "1.5"},
         "invalid value '1.5' for '--firework-volume <FIREWORK_VOLUME>': 1.5 is not a valid "
         "value. Argument must be a float 0 <= n <= 1."},
        {{"--explode-distance=-0.1"},
         "invalid value '-0.1' for '--explode-distance <EXPLODE_DISTANCE>': -0.1 is not a valid "
         "value. Argument must be a float 0 <= n <= 1."},
        {{"--launch-delay=-1"},
         "invalid value '-1' for '--launch-delay <LAUNCH_DELAY>': -1 is not a valid value. "
         "Argument must be an int >= 0."},
        {{"--firework-symbol", "oo"},
         "invalid value 'oo' for '--firework-symbol <FIREWORK_SYMBOL>': invalid symbol: 'oo' "
         "argument must be a single character"},
    };
    for (const Case& c : refused) {
        auto r = parse_effect("fireworks", c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.args[0];
        EXPECT_EQ(std::get<std::string>(r), c.message);
    }
    // An option that needs a value is refused when none follows; the wording of that message is
    // left open here.
    EXPECT_TRUE(
        std::holds_alternative<std::string>(parse_effect("fireworks", {"--firework-colors"})));
}

TEST(Fireworks, ShellSizeAndRadiusRoundHalfToEven) {
    struct Case {
        std::size_t characters;
        std::uint32_t cols;
        std::vector<std::string> args;
        std::int64_t shell_size, radius;
    };
    // The shell size is the volume times the number of characters, the radius the explode distance
    // times the columns, with defaults of 0.05 and 0.2. A half goes to the even neighbour, so 1.5
    // and 2.5 both become 2. Both results have a floor of 1, which the last case reaches from
    // zero.
    const Case cases[] = {
        {100, 100, {}, 5, 15},  // radius 20 is capped at 15
        {30, 80, {}, 2, 15},    // 1.5 -> 2
        {50, 60, {}, 2, 12},    // 2.5 -> 2
        {10, 12, {}, 1, 2},     // 0.5 -> 0, raised to 1; 2.4 -> 2
        {7, 7, {}, 1, 1},       // 1.4 -> 1
        {10, 12, {"--firework-volume", "0", "--explode-distance", "0"}, 1, 1},
    };
    for (const Case& c : cases) {
        Built b = must_build("fireworks", c.args, std::string(c.characters, 'x'),
                             corner_config(c.cols, 4));
        EXPECT_EQ(fireworks_of(b).shell_size(), c.shell_size) << c.characters;
        EXPECT_EQ(fireworks_of(b).explode_radius(), c.radius) << c.cols;
    }
}

TEST(Fireworks, ArcPushesTheBurstHalfARadiusOutAndFallsSevenRows) {
    struct Case {
        Coord center, burst;
        std::int64_t radius;
        Coord outer, fall;
    };
    // Half of radius 7 is cut to 3, so a burst two columns right of the centre moves on from
    // column 12 to 15. Rows count upwards, so falling seven rows leads from row 10 to 3, and 6 - 7
    // = -1 is raised to 1. A burst on the centre has no direction to be pushed in and stays.
    const Case cases[] = {
        {{10, 10}, {12, 10}, 7, {15, 10}, {15, 3}}, {{10, 20}, {10, 22}, 4, {10, 24}, {10, 17}},
        {{10, 10}, {10, 10}, 7, {10, 10}, {10, 3}},  // the centre itself
        {{10, 10}, {11, 9}, 1, {11, 9}, {11, 2}},    // half of 1 is 0
        {{10, 5}, {9, 6}, 1, {9, 6}, {9, 1}},        // never below row 1
    };
    for (const Case& c : cases) {
        const FireworkArc arc = firework_arc(c.center, c.burst, c.radius);
        EXPECT_EQ(arc.outer, c.outer) << c.burst.column << "," << c.burst.row;
        EXPECT_EQ(arc.fall, c.fall) << c.burst.column << "," << c.burst.row;
    }
}

// The build makes every draw (per shell its launch column and apex row, per character its burst
// speed and point, then per shell its colour) and every path; each shell's scenes are ready by
// its launch.
TEST(Fireworks, BuildDrawsPerShellThenPerCharacterThenShellColours) {
    const std::uint64_t seed = 17;
    const TerminalConfig config = corner_config(20, 10);
    // Four characters at a volume of 0.5 make shells of two, and 20 columns at the default
    // distance of 0.2 give a radius of 4. The replay below has both numbers written in.
    Built b = must_build("fireworks", {"--firework-volume", "0.5"}, "AB\nCD", config, seed);
    Fireworks& fx = fireworks_of(b);
    ASSERT_EQ(fx.shell_size(), 2);
    ASSERT_EQ(fx.explode_radius(), 4);
    Rng ref = Rng::from_seed(seed);
    const std::vector<CharId> order =
        b.ctx.terminal.characters_in_order(ref, Terminal::CharacterSelection::input_only(),
                                           Terminal::CharacterOrder::top_to_bottom_left_to_right);
    std::vector<std::vector<CharId>> shells;
    Coord apex;
    std::vector<Coord> circle;
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Character& ch = b.ch(order[i]);
        // Every second character opens a shell, whose column and apex row are drawn ahead of that
        // character's own speed and burst. Its home row is the lower bound for the apex row.
        if (i % 2 == 0) {
            shells.emplace_back();
            const std::int64_t column = ref.randrange(0, 20);
            apex = Coord{column, ref.randrange(ch.input_coord.row, 11)};
            circle = coords_in_circle(apex, 4);
        }
        shells.back().push_back(order[i]);
        // The speed starts from 0.2, and a draw of 0.5 gives 0.3. The draw for the speed has to
        // come before the one for the burst point.
        const double speed = 0.2 + 0.2 * ref.random();
        const Coord burst = ref.choice(circle);
        const FireworkArc arc = firework_arc(apex, burst, 4);

        EXPECT_EQ(ch.motion.coord, (Coord{apex.column, 1}));
        EXPECT_EQ(ch.motion.active_path, std::optional<SharedId>(SharedId("apex_pth")));
        const Path& rise = *ch.motion.paths.get("apex_pth");
        EXPECT_EQ(rise.layer, 2);
        EXPECT_EQ(rise.waypoints.at(0).coord, apex);
        const Path& explode = *ch.motion.paths.get("1");
        EXPECT_EQ(explode.speed, speed);
        ASSERT_EQ(explode.waypoints.size(), 2u);
        EXPECT_EQ(explode.waypoints[0].coord, burst);
        EXPECT_EQ(explode.waypoints[1].coord, arc.fall);
        // The outer point is a control point and not a waypoint: it bends the fall outwards
        // without the character having to pass through it.
        EXPECT_EQ(*explode.waypoints[1].bezier_control, std::vector<Coord>{arc.outer});
        const Path& landing = *ch.motion.paths.get("input_pth");
        EXPECT_EQ(landing.waypoints.at(0).coord, ch.input_coord);
        EXPECT_EQ(*landing.waypoints[0].bezier_control,
                  (std::vector<Coord>{{arc.outer.column, 1}}));
        EXPECT_FALSE(ch.visible);
    }
    EXPECT_EQ(fx.shells(), shells);
    std::vector<Color> colors;
    for (std::size_t k = 0; k < shells.size(); ++k)
        colors.push_back(ref.choice(fx.config().firework_colors));
    // Compared before the first tick, since ticks may draw from the same generator.
    EXPECT_EQ(b.ctx.rng.next_u64(), ref.next_u64());

    // A shell's scenes are made by its launch: in the build for the first, later for the rest.
    while (!fx.shells().empty()) ASSERT_TRUE(b.next().has_value());
    // Checking against the colours replayed from the build shows that a shell launched later still
    // gets the one drawn for it.
    for (std::size_t k = 0; k < shells.size(); ++k) {
        const Color& color = colors[k];
        for (const CharId id : shells[k]) {
            const Scene& launch = *b.ch(id).animation.scenes.get("0");
            // Two frames in a loop let the shell flicker for as long as its rise takes.
            EXPECT_TRUE(launch.looping);
            ASSERT_EQ(launch.frames.size(), 2u);
            EXPECT_EQ(fg_hex(launch.frames[0]), hex_of(color));
            EXPECT_EQ(fg_hex(launch.frames[1]), "ffffff");
            const Scene& explode = *b.ch(id).animation.scenes.get("1");
            ASSERT_EQ(explode.frames.size(), 11u);
            EXPECT_EQ(explode.frames[0].visual->symbol, b.ch(id).symbol);
            EXPECT_EQ(fg_hex(explode.frames[5]), "ffffff");
            const Scene& fall = *b.ch(id).animation.scenes.get("fall_scn");
            // Fifteen steps from the shell's colour to the final one make sixteen frames.
            ASSERT_EQ(fall.frames.size(), 16u);
            EXPECT_EQ(fall.frames[0].duration, 10);
            EXPECT_EQ(fg_hex(fall.frames.front()), hex_of(color));
            EXPECT_EQ(fg_hex(fall.frames.back()), hex_of(*fx.final_colors().at(id).fg));
        }
    }
}

TEST(Fireworks, LaunchesTheLastShellFirstAndEndsHomeInFinalColours) {
    // Seven characters in shells of three: [c1 c2 c3] [c4 c5 c6] [c7].
    Built b = must_build("fireworks", {"--firework-volume", "0.4", "--launch-delay", "0"},
                         "ABCDEFG", corner_config(20, 8), 3);
    Fireworks& fx = fireworks_of(b);
    ASSERT_EQ(fx.shells().size(), 3u);
    // A copy, because the effect takes launched shells off its own list.
    const auto shells = fx.shells();
    EXPECT_EQ(shells[0].size(), 3u);
    EXPECT_EQ(shells[2].size(), 1u);
    // Without a delay one shell leaves per tick, taken from the back: the first tick launches
    // shells[2] with the single c7, the third shells[0].
    for (std::size_t launched = 1; launched <= 3; ++launched) {
        ASSERT_TRUE(b.next().has_value());
        EXPECT_EQ(fx.shells().size(), 3 - launched);
        for (const CharId id : shells[3 - launched]) EXPECT_TRUE(b.ch(id).visible);
    }

    Built slow = must_build("fireworks", {}, "ABCDEFG", corner_config(20, 8), 3);
    ASSERT_TRUE(slow.next().has_value());
    // The countdown is spread around the default delay of 45 and not equal to it, so the test
    // checks a range instead of one value.
    EXPECT_GE(fireworks_of(slow).launch_countdown(), 21);
    EXPECT_LE(fireworks_of(slow).launch_countdown(), 66);

    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    for (const CharId id : b.ctx.terminal.input_ids) {
        const Character& ch = b.ch(id);
        EXPECT_EQ(ch.motion.coord, ch.input_coord);
        // The rise was set to layer 2, so layer 0 here shows that the characters were put back on
        // landing.
        EXPECT_EQ(ch.layer, 0);
        EXPECT_EQ(ch.animation.current_visual->symbol, ch.symbol);
        EXPECT_EQ(hex_of(ch.animation.current_visual->fg_code),
                  hex_of(*fx.final_colors().at(id).fg));
    }
    EXPECT_FALSE(b.next().has_value());
}

TEST(Fireworks, DynamicHandlingFadesOnlyTheInputColours) {
    TerminalConfig config = corner_config(10, 4);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    // Two characters at the default volume give 0.1, raised to shells of one, so there are two
    // launches to wait for before both fall scenes exist.
    Built b = must_build("fireworks", {}, "a\x1b[48;2;1;2;3mb\x1b[0m", config);
    while (!fireworks_of(b).shells().empty()) ASSERT_TRUE(b.next().has_value());
    const auto ids = b.ctx.terminal.input_ids;
    const Scene& plain = *b.ch(ids[0]).animation.scenes.get("fall_scn");
    // Without an input colour there is nothing to fade, and one frame of 10 ticks stands in for
    // the whole scene.
    ASSERT_EQ(plain.frames.size(), 1u);
    EXPECT_EQ(plain.frames[0].duration, 10);
    EXPECT_EQ(fg_hex(plain.frames[0]), std::nullopt);
    const Scene& background = *b.ch(ids[1]).animation.scenes.get("fall_scn");
    ASSERT_EQ(background.frames.size(), 16u);
    EXPECT_EQ(fg_hex(background.frames.back()), std::nullopt);
    EXPECT_EQ(bg_hex(background.frames.back()), "010203");
}

}  // namespace
}  // namespace rilk::fxtest
