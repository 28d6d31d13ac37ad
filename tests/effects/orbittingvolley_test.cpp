/*
 * Drives the orbitting volley effect and checks when its launchers fire, which characters each one
 * holds, how they go round the border and what is left at the end. A test takes a Built from
 * must_build, then either reads the state straight after the build or runs ticks with next() and
 * compares. Ticks change that state for good, so each case builds its own.
 */
#include "effects/orbittingvolley.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

// Makes cols x rows characters from a repeating A to Z, with a newline between rows and none after
// the last, so the text has no blanks. With 20 columns, r = 1 and c = 6 give index 26, which is
// 'A' again.
std::string block(int cols, int rows) {
    std::string text;
    for (int r = 0; r < rows; ++r) {
        if (r) text += '\n';
        for (int c = 0; c < cols; ++c) text += static_cast<char>('A' + (r * cols + c) % 26);
    }
    return text;
}

// Adds the visible flags as 0 or 1 over the text's own characters only; the launchers, which show
// from the start, are not counted.
std::size_t visible_inputs(Built& b) {
    std::size_t n = 0;
    for (const CharId id : b.ctx.terminal.input_ids) n += b.ch(id).visible;
    return n;
}

TEST(OrbittingVolley, VolleysFireAQuarterShareFromEachLauncherAfterEachDelay) {
    struct Case {
        std::string text;
        std::vector<std::string> args;
        std::size_t per_volley;
        int delay;
    };
    const Case cases[] = {
        {block(40, 10), {}, 12, 30},  // 400 x 0.03 / 4 = 3 each
        {block(20, 5), {}, 4, 30},    // 0.75 truncates; at least one each
        {block(20, 5), {"--volley-size", "0", "--launch-delay", "0"}, 4, 0},
        {"AB", {"--launch-delay", "0"}, 2, 0},  // only the top and right launchers get one
    };
    for (const Case& c : cases) {
        Built b = must_build("orbittingvolley", c.args, c.text, host_config(60, 16));
        const std::size_t n = b.ctx.terminal.input_ids.size();
        std::size_t shown = 0;
        for (int tick = 1; tick <= 70 && b.next(); ++tick) {
            // The first volley is on tick 1 and the next comes delay + 1 ticks later: with 30 that
            // is ticks 1, 32 and 63, and with 0 it is every tick.
            const bool volley = (tick - 1) % (c.delay + 1) == 0;
            const std::size_t now = visible_inputs(b);
            // The last volley may be short, hence the cap at what is still hidden. The counts are
            // unsigned, so a drop in visible characters would wrap to a huge number and fail here.
            EXPECT_EQ(now - shown, volley ? std::min(c.per_volley, n - shown) : 0u)
                << n << " chars, tick " << tick;
            shown = now;
        }
    }
}

// The groups are laid end to end and character k of that line goes to launcher k % 4, so launcher
// 1 holds joined[1] and joined[5].
TEST(OrbittingVolley, DealsTheCentreOutGroupsToTheLaunchersInTurn) {
    Built b = must_build("orbittingvolley", {}, "ABCD\nEFGH", host_config(20, 6));
    const auto& fx = dynamic_cast<OrbittingVolley&>(*b.effect);
    std::vector<CharId> joined;
    for (const auto& group :
         b.ctx.terminal.characters_in_groups(Terminal::CharacterSelection::input_only(),
                                             Terminal::CharacterGroup::center_to_outside))
        joined.insert(joined.end(), group.begin(), group.end());
    ASSERT_EQ(joined.size(), 8u);
    ASSERT_EQ(fx.launchers().size(), 4u);
    for (std::size_t k = 0; k < 4; ++k) {
        const std::deque<CharId> expected{joined[k], joined[k + 4]};
        EXPECT_EQ(fx.launchers()[k].queue, expected) << "launcher " << k;
        const Character& launcher = b.ch(fx.launchers()[k].character);
        EXPECT_EQ(launcher.layer, 2);
        EXPECT_TRUE(launcher.visible);
    }
    for (const CharId id : b.ctx.terminal.input_ids) EXPECT_FALSE(b.ch(id).visible);
}

TEST(OrbittingVolley, LaunchersFollowTheMainOneRoundTheBorder) {
    struct Case {
        std::int64_t main_column;
        Coord right, bottom, left;
    };
    // As the main launcher goes right along the top, the right one goes down (40, 20, 1), the
    // bottom one left (119, 60, 1) and the left one up (1, 21, 40).
    const Case cases[] = {
        {1, {120, 40}, {119, 1}, {1, 1}},
        {60, {120, 20}, {60, 1}, {1, 21}},
        {120, {120, 1}, {1, 1}, {1, 40}},
    };
    for (const Case& c : cases) {
        Built b = must_build("orbittingvolley", {}, "AB", host_config(120, 40));
        const auto& fx = dynamic_cast<OrbittingVolley&>(*b.effect);
        // Moved by hand between the build and the first tick, so that one tick has to work out the
        // other three places from this column.
        b.ch(fx.launchers()[0].character).motion.coord = {c.main_column, 40};
        ASSERT_TRUE(b.next());
        EXPECT_EQ(b.ch(fx.launchers()[1].character).motion.coord, c.right) << c.main_column;
        EXPECT_EQ(b.ch(fx.launchers()[2].character).motion.coord, c.bottom) << c.main_column;
        EXPECT_EQ(b.ch(fx.launchers()[3].character).motion.coord, c.left) << c.main_column;
        // Starts at 1 to skip the main launcher. A follower's colour must match the canvas map at
        // its new place; a colour kept from the old one would fail.
        for (std::size_t k = 1; k < 4; ++k) {
            const Character& launcher = b.ch(fx.launchers()[k].character);
            EXPECT_EQ(hex_of(launcher.animation.current_visual->fg_code),
                      hex_of(*fx.canvas_color_map().get(launcher.motion.coord)));
        }
    }
}

TEST(OrbittingVolley, ClosesWithoutLaunchersOnlyOnceEveryFiredCharacterHasLanded) {
    // A lap per tick leaves the main launcher inactive every other tick while slow characters
    // are still in flight; they must all land before the closing frame.
    Built b = must_build("orbittingvolley",
                         {"--launcher-movement-speed", "500", "--character-movement-speed", "0.05"},
                         "AB\nCD", host_config(40, 8));
    const auto& fx = dynamic_cast<OrbittingVolley&>(*b.effect);
    Frames frames = run_all(b.ctx, *b.effect);
    ASSERT_TRUE(frames.finished);
    for (const Launcher& launcher : fx.launchers()) EXPECT_FALSE(b.ch(launcher.character).visible);
    const auto cells = cells_of(frames.frames.back(), 40, 8);
    // Landed means back on the input coordinate, on layer 0 and drawn in the last frame with its
    // own symbol.
    for (const CharId id : b.ctx.terminal.input_ids) {
        EXPECT_EQ(b.ch(id).motion.coord, b.ch(id).input_coord);
        EXPECT_EQ(b.ch(id).layer, 0);
        EXPECT_EQ(cell_at(cells, 40, 8, b.ch(id).input_coord).ch,
                  first_code_point(b.ch(id).symbol));
    }
    EXPECT_FALSE(b.next());
}

// Reads the look right after the build, with no tick run. Only the second character has an input
// colour, (0, 200, 0) or 00c800: Dynamic keeps it and leaves the first without a foreground, while
// Ignore gives both a colour.
TEST(OrbittingVolley, FiredCharactersShowTheirFinalLook) {
    const std::string text = "a\x1b[38;2;0;200;0mc\x1b[0m";
    for (const auto handling : {ExistingColorHandling::Ignore, ExistingColorHandling::Dynamic}) {
        TerminalConfig config = host_config(20, 5);
        config.existing_color_handling = handling;
        Built b = must_build("orbittingvolley", {}, text, config);
        const auto& ids = b.ctx.terminal.input_ids;
        const auto fg = [&](CharId id) {
            return hex_of(b.ch(id).animation.current_visual->fg_code);
        };
        if (handling == ExistingColorHandling::Dynamic) {
            EXPECT_EQ(fg(ids[0]), std::nullopt);
            EXPECT_EQ(fg(ids[1]), "00c800");
        } else {
            for (const CharId id : ids) EXPECT_TRUE(fg(id).has_value());
        }
    }
}

TEST(OrbittingVolley, RefusesBadOptionsWithTheirMessages) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        {{"--top-launcher-symbol", "ab"},
         "invalid value 'ab' for '--top-launcher-symbol <TOP_LAUNCHER_SYMBOL>': invalid symbol: "
         "'ab' argument must be a single character"},
        {{"--volley-size", "2"},
         "invalid value '2' for '--volley-size <VOLLEY_SIZE>': 2 is not a valid value. Argument "
         "must be a float 0 <= n <= 1."},
        {{"--launch-delay", "x"},
         "invalid value 'x' for '--launch-delay <LAUNCH_DELAY>': invalid int value: 'x'"},
    };
    for (const Case& c : cases) {
        auto built = build_with("orbittingvolley", c.args, "AB", host_config(10, 3));
        // Asserted first because std::get throws when the variant holds the other alternative.
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

}  // namespace
}  // namespace rilk::fxtest
