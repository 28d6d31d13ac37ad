/*
 * Checks the spotlights effect, in which hidden characters travel along paths and the text near
 * them is brightened by distance. The build draws the paths and dims the text; next() then goes
 * through a search, a move to the centre and the widening of a single beam until the canvas is
 * covered. Tests of the light put the spotlights at chosen cells before a tick, so that the
 * distances are known. The seed test replays the build's random draws on a second generator, and
 * other tests shorten the search to reach the later phases quickly.
 */
#include "effects/spotlights.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "effects/harness.hpp"

namespace rilk::fxtest {
namespace {

Spotlights& effect_of(Built& b) {
    return dynamic_cast<Spotlights&>(*b.effect);
}

std::string line_of(std::size_t count, char c = 'x') {
    return std::string(count, c);
}

// Every spotlight to `at`, as if the paths had brought them there.
void place_spotlights(Built& b, Coord at) {
    // Only the coordinate is overwritten and the active path stays set, so callers place the
    // spotlights again right before each next() whose light they check.
    for (const CharId id : effect_of(b).spotlight_ids()) b.ch(id).motion.coord = at;
}

TEST(Spotlights, DefaultOptions) {
    Built b = must_build("spotlights", {}, "AB", host_config(10, 3));
    const SpotlightsConfig& c = effect_of(b).config();
    EXPECT_EQ(c.beam_width_ratio, 2.0);
    EXPECT_EQ(c.beam_falloff, 0.3);
    EXPECT_EQ(c.search_duration, 550);
    EXPECT_EQ(c.search_speed_range, (FloatRange{0.35, 0.75}));
    EXPECT_EQ(c.spotlight_count, 3);
    ASSERT_EQ(c.final_gradient_stops.size(), 3u);
    EXPECT_EQ(hex_of(c.final_gradient_stops[0]), "ab48ff");
    EXPECT_EQ(hex_of(c.final_gradient_stops[2]), "fffebd");
    EXPECT_EQ(c.final_gradient_steps, (std::vector<std::int64_t>{12}));
    EXPECT_EQ(c.final_gradient_direction, GradientDirection::Vertical);
}

TEST(Spotlights, RefusedOptions) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // The negative falloff is joined to its option with '=', as a separate word starting with '-'
    // could be read as another option. The speed range is refused because its low end is above its
    // high end.
    const Case cases[] = {
        {{"--beam-falloff=-0.5"},
         "invalid value '-0.5' for '--beam-falloff <BEAM_FALLOFF>': -0.5 is not a valid value. "
         "Argument must be a float >= 0."},
        {{"--search-speed-range", "0.9-0.2"},
         "invalid value '0.9-0.2' for '--search-speed-range <SEARCH_SPEED_RANGE>': invalid "
         "range: '0.9-0.2'"},
        {{"--spotlight-count", "0"},
         "invalid value '0' for '--spotlight-count <SPOTLIGHT_COUNT>': 0 is not a valid value. "
         "Argument must be an int > 0."},
    };
    for (const Case& c : cases) {
        auto built = build_with("spotlights", c.args, "AB", host_config(10, 3));
        ASSERT_TRUE(std::holds_alternative<std::string>(built)) << c.message;
        EXPECT_EQ(std::get<std::string>(built), c.message);
    }
}

TEST(Spotlights, BuildSetsRadiusSpotlightsAndDimmedText) {
    struct Case {
        std::vector<std::string> args;
        std::uint32_t cols, rows;
        std::int64_t radius;
        std::size_t spotlights;
    };
    // The radius is the smaller canvas side m divided by the ratio, rounded down and kept within 1
    // to m. On 80 x 24, m is 24: ratio 2 gives 12, ratio 30 gives 0 and is raised to 1, and ratio
    // 0.5 gives 48 and is cut to 24. On 7 x 3 the default ratio gives 3 / 2, so 1.
    const Case cases[] = {
        {{}, 80, 24, 12, 3},
        {{"--beam-width-ratio", "30"}, 80, 24, 1, 3},    // ratio above the smaller side
        {{"--beam-width-ratio", "0.5"}, 80, 24, 24, 3},  // a floor above m is held at m
        {{"--spotlight-count", "1"}, 7, 3, 1, 1},
    };
    for (const Case& c : cases) {
        Built b = must_build("spotlights", c.args, "Hello", host_config(c.cols, c.rows));
        Spotlights& fx = effect_of(b);
        EXPECT_EQ(fx.radius(), c.radius) << c.cols;
        EXPECT_EQ(fx.spotlight_ids().size(), c.spotlights);
        // Spotlights are characters themselves: active so that they move from the first tick, but
        // not visible, because only their position matters.
        for (const CharId id : fx.spotlight_ids()) {
            EXPECT_FALSE(b.ch(id).visible);
            EXPECT_EQ(b.ch(id).motion.active_path->view(), "0");
            EXPECT_TRUE(b.ctx.active.contains(id));
        }
        for (const CharId id : b.ctx.terminal.input_ids) {
            const SpotlightColors* looks = fx.colors_of(id);
            ASSERT_NE(looks, nullptr);
            EXPECT_TRUE(b.ch(id).visible);
            // The dimmed colour is derived from the final one at a fifth of its lightness, and it
            // is what the text shows before the first tick.
            EXPECT_EQ(*looks->dim_fg, scale_lightness(*looks->final_fg, 0.2));
            EXPECT_EQ(b.ch(id).animation.current_visual->colors->fg, looks->dim_fg);
        }
    }
}

// The build's draws replayed on a generator with the same seed, in the order a seed must
// repeat: per spotlight its start, its eleven waypoints, then per path its speed before its
// control point; nothing more.
TEST(Spotlights, BuildDrawsInTheOrderASeedRepeats) {
    constexpr std::uint64_t seed = 41;
    Built b = must_build("spotlights", {"--search-speed-range", "0.2-0.9"}, "Hello\nWorld",
                         host_config(40, 12), seed);
    Rng rng = Rng::from_seed(seed);
    const Canvas& canvas = b.ctx.terminal.canvas;
    // The next waypoint must be at least a quarter of the canvas width away, here 40 / 4 = 10
    // cells.
    const double min_distance = static_cast<double>(canvas.right / 4);
    ASSERT_EQ(effect_of(b).spotlight_ids().size(), 3u);
    for (const CharId id : effect_of(b).spotlight_ids()) {
        const Coord start = canvas.random_coord(rng, true, false);
        EXPECT_EQ(b.ch(id).input_coord, start);
        std::vector<Coord> waypoints(1);
        waypoints[0].column = canvas.random_column(rng, false);
        waypoints[0].row = canvas.random_row(rng, false);
        while (waypoints.size() < 11) {
            Coord next;
            // Column and row are both drawn again after a rejected pair. Rejected pairs use up
            // random numbers too, so the replay has to repeat them in the same column-then-row
            // order.
            do {
                next.column = rng.randint(canvas.left, canvas.right);
                next.row = rng.randint(canvas.bottom, canvas.top);
            } while (std::hypot(static_cast<double>(next.column - waypoints.back().column),
                                static_cast<double>(next.row - waypoints.back().row)) <
                     min_distance);
            waypoints.push_back(next);
        }
        for (std::size_t i = 0; i < waypoints.size(); ++i) {
            SCOPED_TRACE("path " + std::to_string(i));
            // EXPECT_EQ compares the doubles exactly, so this has to be the same arithmetic as in
            // the build; a rearranged formula might differ in the last bit.
            const double speed = 0.2 + rng.random() * (0.9 - 0.2);
            const Coord control = canvas.random_coord(rng, true, false);
            const Path& path = *b.ch(id).motion.paths.get(std::to_string(i));
            EXPECT_EQ(path.speed, speed);
            ASSERT_EQ(path.waypoints.size(), 1u);
            EXPECT_EQ(path.waypoints[0].coord, waypoints[i]);
            ASSERT_TRUE(path.waypoints[0].bezier_control);
            EXPECT_EQ(*path.waypoints[0].bezier_control, std::vector<Coord>{control});
        }
    }
    // Equal next values show that both generators stand at the same point, so the build drew
    // nothing beyond this replay. The check advances both streams, which is why it comes last.
    EXPECT_EQ(b.ctx.rng.next_u64(), rng.next_u64());
}

TEST(Spotlights, BrightnessFallsOffTowardsTheBeamEdge) {
    // One red line; radius 12 on 80 x 24. With the default falloff the light is full up to
    // distance 8.4, then falls linearly and is held at 0.2.
    const std::string text = line_of(60);
    struct Case {
        std::string falloff;
        std::int64_t distance;
        double brightness;
    };
    // Full light reaches (1 - falloff) x radius = 0.7 x 12 = 8.4. At distance 10 the brightness is
    // 1 - (10 - 8.4) / 3.6, about 0.56. At 12 the formula gives 0, which is raised to 0.2. With
    // falloff 0 the whole beam has full light, up to its edge.
    const Case cases[] = {
        {"0.3", 0, 1.0},
        {"0.3", 8, 1.0},
        {"0.3", 10, 1.0 - (10.0 - (1.0 - 0.3) * 12.0) / (0.3 * 12.0)},
        {"0.3", 12, 0.2},
        {"0", 12, 1.0},
    };
    for (const Case& c : cases) {
        Built b = must_build("spotlights",
                             {"--final-gradient-stops", "ff0000", "--beam-falloff", c.falloff},
                             text, host_config(80, 24));
        const CharId first = b.ctx.terminal.input_ids[0];
        const Coord home = b.ch(first).input_coord;
        // Twenty columns into the line, so that the cells 12 and 13 columns to the left are still
        // text.
        const Coord spot{home.column + 20, home.row};
        place_spotlights(b, spot);
        ASSERT_TRUE(b.next().has_value());
        const CharId target =
            *b.ctx.terminal.character_at(Coord{spot.column - c.distance, spot.row});
        ASSERT_TRUE(effect_of(b).lit().contains(target));
        const Color red = Color::parse("ff0000").value();
        // Full brightness means the final colour itself, not a scaled copy of it.
        const Color expected = c.brightness == 1.0 ? red : scale_lightness(red, c.brightness);
        EXPECT_EQ(b.ch(target).animation.current_visual->colors->fg, expected)
            << "falloff " << c.falloff << " distance " << c.distance;
        // Just past the beam's reach the text keeps its dimmed look.
        const CharId outside = *b.ctx.terminal.character_at(Coord{spot.column - 13, spot.row});
        EXPECT_FALSE(effect_of(b).lit().contains(outside));
    }
}

TEST(Spotlights, LeavingTheLightRestoresTheDimLookAndBlanksAreNeverLit) {
    Built b = must_build("spotlights", {"--final-gradient-stops", "00ff00"}, "ab  cd",
                         host_config(20, 5));
    const auto& ids = b.ctx.terminal.input_ids;
    const Coord a = b.ch(ids[0]).input_coord;
    place_spotlights(b, a);
    ASSERT_TRUE(b.next().has_value());
    EXPECT_TRUE(effect_of(b).lit().contains(ids[0]));
    // This blank is two columns from the light, within the radius of 2, so it stays unlit because
    // it is blank and not because of its distance.
    EXPECT_FALSE(effect_of(b).lit().contains(ids[2]));  // a blank space without colour
    EXPECT_FALSE(effect_of(b).lit().contains(ids[3]));
    const SpotlightColors* looks = effect_of(b).colors_of(ids[0]);
    // Reads the current look on each call, so the same lambda serves after every tick.
    const auto fg_of = [&](CharId id) { return b.ch(id).animation.current_visual->colors->fg; };
    EXPECT_EQ(fg_of(ids[0]), looks->final_fg);

    // A point far off the canvas puts the whole text out of reach.
    place_spotlights(b, Coord{200, 200});
    ASSERT_TRUE(b.next().has_value());
    EXPECT_EQ(effect_of(b).lit().count, 0u);
    EXPECT_EQ(fg_of(ids[0]), looks->dim_fg);

    // Back in the light: the full look again, though it is the one it had before it left.
    place_spotlights(b, a);
    ASSERT_TRUE(b.next().has_value());
    EXPECT_EQ(fg_of(ids[0]), looks->final_fg);

    // Radius 2: two columns off, still lit, at the lowest brightness. Distances are measured
    // afresh once a spotlight moves.
    place_spotlights(b, Coord{a.column + 2, a.row});
    ASSERT_TRUE(b.next().has_value());
    ASSERT_TRUE(effect_of(b).lit().contains(ids[0]));
    // The falloff gives 1 - (2 - 1.4) / 0.6 = 0 here, raised to 0.2. That is the same colour as
    // the dimmed look, so only the lit() check above tells the two apart.
    EXPECT_EQ(fg_of(ids[0]), scale_lightness(*looks->final_fg, 0.2));
}

TEST(Spotlights, ConvergeThenWidenOneBeamUntilTheCanvasIsCovered) {
    // 30 x 10: radius 5; widening ends when the radius passes floor(30 / 1.5) = 20.
    Built b =
        must_build("spotlights", {"--search-duration", "1"}, "Hello\nWorld", host_config(30, 10));
    Spotlights& fx = effect_of(b);
    // A search duration of 1 ends the search on the first tick, and each spotlight has already
    // switched to its path to the centre.
    ASSERT_TRUE(b.next().has_value());
    EXPECT_FALSE(fx.searching());
    for (const CharId id : fx.spotlight_ids())
        EXPECT_EQ(b.ch(id).motion.active_path->view(), "center");

    std::size_t widening = 0;
    while (!fx.done()) {
        ASSERT_TRUE(b.next().has_value());
        // The phase is read after the tick, so the tick that brings the radius to 21 still counts:
        // from 5 to 21 makes 16. Merging leaves one spotlight for the whole phase.
        if (fx.expanding()) {
            ++widening;
            EXPECT_EQ(fx.spotlight_ids().size(), 1u);
        }
        // Stops the test if the widening never ends.
        ASSERT_LT(widening, 100u);
    }
    EXPECT_EQ(widening, 16u);  // radius 6 .. 21
    EXPECT_EQ(fx.radius(), 21);
    const Coord centre = b.ch(fx.spotlight_ids()[0]).motion.coord;
    EXPECT_EQ(centre, (Coord{15, 5}));
    // Asked twice, because a finished effect must stay finished.
    EXPECT_FALSE(b.next().has_value());
    EXPECT_FALSE(b.next().has_value());
}

TEST(Spotlights, DynamicHandlingDimsUncolouredTextFromGreyAndDropsItsColourWhenWidening) {
    TerminalConfig config = host_config(12, 3);
    config.existing_color_handling = ExistingColorHandling::Dynamic;
    Built b = must_build("spotlights", {"--search-duration", "1", "--spotlight-count", "1"},
                         "ab\x1b[31mc", config);
    const auto& ids = b.ctx.terminal.input_ids;
    // Uncoloured text has no colour to dim, so its dimmed look is worked out from this grey; 'c'
    // keeps its input colour as its final one.
    const Color grey = Color::parse("808080").value();
    EXPECT_EQ(*effect_of(b).colors_of(ids[0])->dim_fg, scale_lightness(grey, 0.2));
    EXPECT_EQ(*effect_of(b).colors_of(ids[2])->final_fg, *b.ch(ids[2]).animation.input_fg);

    while (!effect_of(b).expanding()) ASSERT_TRUE(b.next().has_value());
    place_spotlights(b, b.ch(ids[0]).input_coord);
    ASSERT_TRUE(b.next().has_value());
    ASSERT_TRUE(effect_of(b).lit().contains(ids[0]));
    // The grey only served the dimming. Once the beam widens, lit text without an input colour
    // goes back to no foreground, while 'c' still has one.
    EXPECT_FALSE(b.ch(ids[0]).animation.current_visual->colors->fg.has_value());
    EXPECT_TRUE(b.ch(ids[2]).animation.current_visual->colors->fg.has_value());
}

}  // namespace
}  // namespace rilk::fxtest
