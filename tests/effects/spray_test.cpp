/*
 * Checks the spray effect from option parsing to its last frame. Characters wait hidden at a
 * common origin, next() takes a random number of them from the back of the pending list, and they
 * fly to their input positions while their colour fades. Several tests compare the effect with a
 * second generator started from the same seed, or with a twin build, and repeat the same draws in
 * the same order. Adding, dropping or reordering a draw in the effect therefore breaks these
 * comparisons.
 */
#include "effects/spray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/common.hpp"
#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

Spray& spray_of(Built& b) {
    // A cast to a reference throws std::bad_cast when the built effect is of another type, so a
    // wrong name fails the test at once. The result refers into b and must not outlive it.
    return dynamic_cast<Spray&>(*b.effect);
}

// rows x cols of 'x'.
std::string block(int cols, int rows) {
    // Newlines go between rows only, and zero rows give an empty string. cols must not be
    // negative, as the cast below would make it a huge length. block(20, 20) holds 400 'x' and 19
    // newlines.
    std::string text;
    for (int r = 0; r < rows; ++r) {
        if (r) text += '\n';
        text += std::string(static_cast<std::size_t>(cols), 'x');
    }
    return text;
}

TEST(SprayOptions, DefaultsAndRefusals) {
    auto parsed = parse_effect("spray");
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(parsed));
    // This is a reference into the variant, so parsed has to stay alive while config is read.
    const auto& config = std::get<EffectCommand>(parsed).config<SprayConfig>();
    EXPECT_EQ(config.spray_position, SprayPosition::E);
    EXPECT_EQ(config.spray_volume, 0.005);
    EXPECT_EQ(config.movement_speed_range, (FloatRange{0.6, 1.4}));
    EXPECT_EQ(config.movement_easing, Easing(EasingKind::OutExpo));
    // Colours are compared as text and letter case counts: the defaults come back in upper case,
    // the stops given below in lower case.
    EXPECT_EQ(hexes(config.final_gradient_stops),
              (std::vector<std::string>{"8A008A", "00D1FF", "FFFFFF"}));
    EXPECT_EQ(config.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(config.final_gradient_direction, GradientDirection::Vertical);

    auto given = parse_effect("spray", {"--spray-position", "center", "--spray-volume", "1",
                                        "--final-gradient-stops", "ff0000", "00ff00"});
    ASSERT_TRUE(std::holds_alternative<EffectCommand>(given));
    const auto& changed = std::get<EffectCommand>(given).config<SprayConfig>();
    // Pins the number as well as the name: center is the last of the nine choices, counted from 0.
    EXPECT_EQ(static_cast<int>(changed.spray_position), 8);
    EXPECT_EQ(changed.spray_volume, 1.0);
    EXPECT_EQ(hexes(changed.final_gradient_stops), (std::vector<std::string>{"ff0000", "00ff00"}));
    // Replacing the stops leaves the steps at their default.
    EXPECT_EQ(changed.final_gradient_steps, (std::vector<std::int64_t>{12}));

    const std::string choices =
        "(choose from 'n', 'ne', 'e', 'se', 's', 'sw', 'w', 'nw', 'center')";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // A position must match a choice exactly: no abbreviation, no other letter case and no
    // trimming of a trailing space. The volume range is open at 0 and closed at 1, so 1 is
    // accepted above while 0 and 1.5 are refused.
    const Case refused[] = {
        {{"--spray-position", "c"},
         "invalid value 'c' for '--spray-position <SPRAY_POSITION>': invalid choice: 'c' " +
             choices},
        {{"--spray-position", "Center"},
         "invalid value 'Center' for '--spray-position <SPRAY_POSITION>': invalid choice: "
         "'Center' " +
             choices},
        {{"--spray-position", "e "},
         "invalid value 'e ' for '--spray-position <SPRAY_POSITION>': invalid choice: 'e ' " +
             choices},
        {{"--spray-volume", "0"},
         "invalid value '0' for '--spray-volume <SPRAY_VOLUME>': 0 is not a valid value. Argument "
         "must be a float 0 < n <= 1."},
        {{"--spray-volume", "1.5"},
         "invalid value '1.5' for '--spray-volume <SPRAY_VOLUME>': 1.5 is not a valid value. "
         "Argument must be a float 0 < n <= 1."},
    };
    for (const Case& c : refused) {
        auto r = parse_effect("spray", c.args);
        // args[1] is the refused value, so each case needs an option and a value.
        ASSERT_TRUE(std::holds_alternative<std::string>(r)) << c.args[1];
        EXPECT_EQ(std::get<std::string>(r), c.message);
    }
}

TEST(Spray, OriginPerPositionOnAn80By24Canvas) {
    // The canvas is taken out of a temporary context that is gone after this statement.
    const Canvas canvas = EngineCtx::create("x", host_config(80, 24), Rng::from_seed(1),
                                            Clock::virtual_clock(0.0, 1.0 / 120.0))
                              .value()
                              .terminal.canvas;
    // Coordinates are column then row, from 1, with row 1 at the bottom. The east origins lie on
    // column 79, one short of the last, while the north ones use row 24 itself. The middles are 80
    // / 2 = 40 and 24 / 2 = 12.
    const std::pair<SprayPosition, Coord> cases[] = {
        {SprayPosition::N, {40, 24}},      {SprayPosition::NE, {79, 24}},
        {SprayPosition::E, {79, 12}},      {SprayPosition::SE, {79, 1}},
        {SprayPosition::S, {40, 1}},       {SprayPosition::SW, {1, 1}},
        {SprayPosition::W, {1, 12}},       {SprayPosition::NW, {1, 24}},
        {SprayPosition::Center, {40, 12}},
    };
    for (const auto& [position, origin] : cases)
        EXPECT_EQ(spray_origin(canvas, position), origin) << static_cast<int>(position);
}

TEST(Spray, BuildDrawsSpeedThenColourPerCharacterThenShuffles) {
    const std::uint64_t seed = 8;
    Built b = must_build("spray", {}, "AB\nCD", host_config(12, 6), seed);
    Spray& spray = spray_of(b);
    Rng reference = Rng::from_seed(seed);
    // The reference generator has to follow the build from its first step, so it is passed to the
    // ordering too.
    const std::vector<CharId> order =
        b.ctx.terminal.characters_in_order(reference, Terminal::CharacterSelection::input_only(),
                                           Terminal::CharacterOrder::top_to_bottom_left_to_right);
    const FinalGradient final = make_final_gradient(b.ctx, spray.config().final_gradient_stops,
                                                    spray.config().final_gradient_steps,
                                                    spray.config().final_gradient_direction)
                                    .value();
    for (const CharId id : order) {
        // Speed must be drawn before colour, or every later value shifts. The comparison below is
        // exact, so keep this form of the sum; a draw of 0.5 gives about 1.0.
        const double speed = 0.6 + reference.random() * (1.4 - 0.6);
        const Color start = reference.choice(final.gradient.spectrum);
        const Character& ch = b.ch(id);
        // The default position is east: 12 - 1 = 11 and 6 / 2 = 3.
        EXPECT_EQ(ch.motion.coord, (Coord{11, 3}));
        EXPECT_EQ(ch.layer, 1);
        EXPECT_FALSE(ch.visible);
        // Building only prepares a character; it becomes visible and active when a tick releases
        // it.
        EXPECT_FALSE(b.ctx.active.contains(id));
        EXPECT_EQ(ch.motion.paths.get("0")->speed, speed);
        const Scene& scene = *ch.animation.scenes.get("0");
        ASSERT_EQ(scene.frames.size(), 8u);
        EXPECT_EQ(scene.frames[0].duration, 20);
        EXPECT_EQ(fg_hex(scene.frames.front()), hex_of(start));
        EXPECT_EQ(fg_hex(scene.frames.back()), hex_of(*spray.final_colors().at(id).fg));
    }
    std::vector<CharId> shuffled = order;
    reference.shuffle(shuffled);
    EXPECT_EQ(spray.pending(), shuffled);
    // 4 characters at 0.005 give 0.02, yet the volume does not fall below 1.
    EXPECT_EQ(spray.volume(), 1);
    // Equal next values show that the build made no further draws. This advances both generators,
    // so it has to come last.
    EXPECT_EQ(b.ctx.rng.next_u64(), reference.next_u64());
}

TEST(Spray, VolumeBoundsTheCharactersReleasedPerTick) {
    struct Case {
        int cols, rows;
        std::int64_t volume;
    };
    // 400 characters at 0.005 give 2; 399 give 1.
    const Case cases[] = {{20, 20, 2}, {21, 19, 1}};
    for (const Case& c : cases) {
        Built b = must_build("spray", {}, block(c.cols, c.rows), host_config(30, 24), 2);
        // The twin is never ticked. Its generator stands where b's stood after the build, so it
        // can foretell how many characters each tick releases.
        Built twin = must_build("spray", {}, block(c.cols, c.rows), host_config(30, 24), 2);
        Spray& spray = spray_of(b);
        ASSERT_EQ(spray.volume(), c.volume) << c.cols << "x" << c.rows;
        std::vector<CharId> expected = spray.pending();
        for (int tick = 0; tick < 20; ++tick) {
            const std::int64_t count = twin.ctx.rng.randint(1, c.volume);
            for (std::int64_t i = 0; i < count; ++i) {
                // At most 2 x 20 = 40 characters leave in the loop, so expected cannot run empty.
                EXPECT_FALSE(b.ch(expected.back()).visible);
                expected.pop_back();
            }
            ASSERT_TRUE(b.next().has_value());
            ASSERT_EQ(spray.pending(), expected) << c.cols << "x" << c.rows << " tick " << tick;
        }
    }
}

TEST(Spray, SingleCharacterGoesOnTheFirstTickAndLandsInItsFinalColour) {
    const std::uint64_t seed = 6;
    Built b = must_build("spray", {"--spray-position", "sw"}, "Q", host_config(1, 1), seed);
    Spray& spray = spray_of(b);
    ASSERT_EQ(spray.pending().size(), 1u);
    const CharId id = spray.pending()[0];
    // At the origin already: a path of length 0 with its events and scene all the same.
    EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
    // This tick already shows the first frame of the fade, hence the + 1 in the frame count below:
    // 8 frames of 20 ticks make 160.
    ASSERT_TRUE(b.next().has_value());
    EXPECT_TRUE(spray.pending().empty());
    EXPECT_TRUE(b.ch(id).visible);

    const Frames run = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(run.finished);
    // Landing puts the character back from flight layer 1 to layer 0.
    EXPECT_EQ(b.ch(id).layer, 0);
    EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
    EXPECT_EQ(hex_of(b.ch(id).animation.current_visual->fg_code),
              hex_of(*spray.final_colors().at(id).fg));
    // The whole 160-tick fade was shown.
    EXPECT_EQ(run.frames.size() + 1, 160u);
    EXPECT_FALSE(b.next().has_value());
}

TEST(Spray, DynamicHandlingHoldsTheInputLookWithoutColourDraws) {
    TerminalConfig config = host_config(10, 4);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    const std::uint64_t seed = 12;
    Built b = must_build("spray", {}, "a\x1b[38;2;0;200;0mb\x1b[0m", config, seed);
    Rng reference = Rng::from_seed(seed);
    // One speed draw for each of the two characters and no colour draw between them; the shuffle
    // follows directly.
    reference.random();
    reference.random();
    std::vector<CharId> shuffled = b.ctx.terminal.input_ids;
    reference.shuffle(shuffled);
    EXPECT_EQ(spray_of(b).pending(), shuffled);
    const auto ids = b.ctx.terminal.input_ids;
    const Scene& plain = *b.ch(ids[0]).animation.scenes.get("0");
    const Scene& coloured = *b.ch(ids[1]).animation.scenes.get("0");
    ASSERT_EQ(plain.frames.size(), 7u);
    ASSERT_EQ(coloured.frames.size(), 7u);
    // The uncoloured character ends without any foreground, while the coloured one holds 00c800,
    // its input green (200 is c8), from the first frame.
    EXPECT_EQ(fg_hex(plain.frames[6]), std::nullopt);
    EXPECT_EQ(fg_hex(coloured.frames[0]), "00c800");
    EXPECT_EQ(coloured.frames[0].duration, 20);
}

}  // namespace
}  // namespace rilk::fxtest
