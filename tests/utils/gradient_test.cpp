/*
 * Checks how colour stops and step counts become a spectrum, how a fraction picks a colour from
 * it, and how a spectrum is spread over a rectangle of cells. The spectrum tests go from colour
 * texts through Gradient::make and back to hex texts, so that whole lists can be compared. The map
 * tests fill the spectrum by hand with the index in the blue channel, which lets a looked-up
 * colour reveal its position. Bad arguments come back as error texts, while an empty spectrum or
 * an empty step list ends the process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "utils/graphics.hpp"

namespace {

using rilk::Color;
using rilk::Gradient;
using rilk::GradientDirection;

// Each text must be one that Color::from_arg accepts, hex or a colour number such as 196, because
// the result is dereferenced at once.
std::vector<Color> colors(std::initializer_list<const char*> texts) {
    std::vector<Color> out;
    for (const char* t : texts) out.push_back(*Color::from_arg(t));
    return out;
}

std::vector<std::string> texts_of(const Gradient& g) {
    std::vector<std::string> out;
    for (const Color& c : g.spectrum) out.emplace_back(c.rgb_color.view());
    return out;
}

TEST(GradientTest, Spectra) {
    using V = std::vector<std::string>;
    // Each span gives as many colours as its count, starting at its first stop, and the last stop
    // is appended once: two spans of 4 give 9. The channel step is the difference divided with
    // floor: from ff to 00 in 4 steps it is -255 / 4 = -64, giving ff, bf, 7f, 3f, while the
    // rising channel moves by 63 to 3f, 7e, bd. Rising from 00 to ff in 12 steps uses 21, reaches
    // 231 (e7), then jumps to ff. Falling from 1 to 0 in 4 steps uses -1, so negative values are
    // held at 0.
    const struct {
        const char* name;
        std::vector<Color> stops;
        std::vector<std::int64_t> steps;
        bool looping;
        V want;
    } cases[] = {
        {"one count serves both spans",
         colors({"ff0000", "00ff00", "0000ff"}),
         {4},
         false,
         {"ff0000", "bf3f00", "7f7e00", "3fbd00", "00ff00", "00bf3f", "007f7e", "003fbd",
          "0000ff"}},
        {"looping returns to the first stop",
         colors({"ff0000", "0000ff"}),
         {3},
         true,
         {"ff0000", "aa0055", "5500aa", "0000ff", "5500aa", "aa0055", "ff0000"}},
        {"one stop repeats", colors({"123456"}), {3}, false, {"123456", "123456", "123456"}},
        {"one stop ignores later counts", colors({"123456"}), {2, 9}, true, {"123456", "123456"}},
        {"one stop, no steps", colors({"123456"}), {0}, false, {}},
        {"floored ramp jumps to its end",
         colors({"000000", "ffffff"}),
         {12},
         false,
         {"000000", "151515", "2a2a2a", "3f3f3f", "545454", "696969", "7e7e7e", "939393", "a8a8a8",
          "bdbdbd", "d2d2d2", "e7e7e7", "ffffff"}},
        {"falling channel undershoots and is limited",
         colors({"010101", "000000"}),
         {4},
         false,
         {"010101", "000000", "000000", "000000", "000000"}},
        {"surplus counts ignored, missing ones copied",
         colors({"000000", "0a0a0a", "000000"}),
         {2, 1, 7},
         false,
         {"000000", "050505", "0a0a0a", "000000"}},
    };
    for (const auto& c : cases) {
        const auto g = Gradient::make(c.stops, c.steps, false, c.looping);
        // Must stop here on failure, since the next line dereferences the result.
        ASSERT_TRUE(g.ok()) << c.name;
        EXPECT_EQ(texts_of(*g), c.want) << c.name;
    }
}

TEST(GradientTest, StopsKeepTheirFormComputedColoursAreHex) {
    // Two steps make the start and a midpoint by calculation, so even the colour equal to stop 196
    // loses its number form. The appended end stop is copied with its form intact.
    const auto g = Gradient::make(colors({"196", "21"}), {2}, false, false);
    ASSERT_EQ(g->spectrum.size(), 3u);
    EXPECT_FALSE(g->spectrum[0].color_arg.is_xterm());  // computed start colour
    EXPECT_FALSE(g->spectrum[1].color_arg.is_xterm());
    EXPECT_TRUE(g->spectrum[2].color_arg.is_xterm());  // the end stop itself
    EXPECT_EQ(g->spectrum[2], colors({"21"})[0]);
}

TEST(GradientTest, Errors) {
    EXPECT_EQ(Gradient::make({}, {3}, false, false).error(), "At least one stop must be provided.");
    EXPECT_EQ(Gradient::make(colors({"ff0000", "0000ff"}), {0}, false, false).error(),
              "Invalid steps: 0 | Steps must be greater than 0.");
    // The message names the offending count, here the second one, and not the whole list.
    EXPECT_EQ(Gradient::make(colors({"ff0000", "00ff00", "0000ff"}), {3, -2}, false, false).error(),
              "Invalid steps: -2 | Steps must be greater than 0.");
    // With the third argument true the same bad count is reported without the "Invalid steps"
    // prefix.
    EXPECT_EQ(Gradient::make(colors({"ff0000", "0000ff"}), {0}, true, false).error(),
              "Steps must be greater than 0.");
    // A count that a single stop would otherwise ignore is still rejected when the third argument
    // is true.
    EXPECT_EQ(Gradient::make(colors({"ff0000"}), {5, 0}, true, false).error(),
              "Steps must be greater than 0.");
}

TEST(GradientTest, ColorAtFraction) {
    Gradient g;
    for (int i = 0; i < 10; ++i)
        g.spectrum.push_back(Color::from_rgb(0, 0, static_cast<std::uint8_t>(i)));
    // With ten colours, entry i covers fractions above i/10 up to and including (i + 1)/10, and 0
    // falls to the first. So 0.1 still gives entry 0, the next double above it gives 1, and 0.55
    // gives 5.
    const struct {
        double x;
        int index;
    } cases[] = {{0.0, 0},  {0.1, 0}, {0.10000000000000002, 1}, {0.5, 4}, {0.55, 5},
                 {0.99, 9}, {1.0, 9}};
    for (const auto& c : cases) EXPECT_EQ(g.color_at_fraction(c.x)->rgb.b, c.index) << c.x;
    // NaN fails both range comparisons, so it has to be refused like a number outside the range.
    for (double bad : {-0.1, 1.1, std::nan("")})
        EXPECT_EQ(g.color_at_fraction(bad).error(), "Fraction must be 0 <= fraction <= 1.");
}

TEST(GradientDeathTest, EmptySpectrumOrStepsAreBrokenInvariants) {
    // These are caller mistakes and not input errors, so they exit with code 101 instead of
    // returning an error text.
    EXPECT_EXIT((void)Gradient{}.color_at_fraction(0.5), testing::ExitedWithCode(101),
                "colour taken from an empty gradient");
    EXPECT_EXIT((void)Gradient::make(colors({"ff0000"}), {}, false, false),
                testing::ExitedWithCode(101), "gradient built without step counts");
}

class CoordinateMapTest : public testing::Test {
  protected:
    // Entry i has blue channel i, so a colour tells its spectrum index.
    static Gradient ramp(int n) {
        // The index is stored in one byte, so n must not exceed 256 or two entries would look
        // alike.
        Gradient g;
        for (int i = 0; i < n; ++i)
            g.spectrum.push_back(Color::from_rgb(0, 0, static_cast<std::uint8_t>(i)));
        return g;
    }
};

TEST_F(CoordinateMapTest, VerticalFollowsTheRow) {
    // The bounds are given as first row, last row, first column, last column, whereas lookups take
    // the column first.
    const auto m = ramp(3).coordinate_color_map(1, 3, 1, 1, GradientDirection::Vertical);
    ASSERT_TRUE(m.ok());
    for (std::int64_t row = 1; row <= 3; ++row) EXPECT_EQ(m->get({1, row})->rgb.b, row - 1);
}

TEST_F(CoordinateMapTest, HorizontalIsColumnMajor) {
    const auto m = ramp(2).coordinate_color_map(1, 3, 1, 2, GradientDirection::Horizontal);
    ASSERT_TRUE(m.ok());
    EXPECT_TRUE(m->column_major);
    const std::vector<rilk::Coord> want = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}};
    // Cells are listed column by column here, and the diagonal test below expects row by row, so
    // code walking coords must not assume one order.
    EXPECT_EQ(m->coords, want);
    EXPECT_EQ(m->get({1, 3})->rgb.b, 0);
    EXPECT_EQ(m->get({2, 1})->rgb.b, 1);
}

TEST_F(CoordinateMapTest, RadialAndDiagonalFractions) {
    // The index is the largest i with i/250 < fraction.
    const Gradient g = ramp(250);
    // For example, 0.5 gives ceil(125) - 1 = 124, because 124/250 is below one half and 125/250 is
    // not.
    auto index_of = [](double f) { return static_cast<int>(std::ceil(f * 250)) - 1; };
    const auto radial = g.coordinate_color_map(5, 5, 1, 3, GradientDirection::Radial);
    ASSERT_TRUE(radial.ok());
    // The expected values fit a centre at half the 3 by 1 size, so columns 1 and 2 are both 0.5
    // away and column 3 is 1.5 away. The row offset of 0.5 is doubled to 1. That gives sqrt(0.25 +
    // 1) = 1.118 against a maximum of sqrt(2.25 + 1) = 1.803, which column 3 reaches.
    const double side = std::sqrt(1.25) / (0.5 * std::sqrt(13.0));  // 0.620
    EXPECT_EQ(radial->get({1, 5})->rgb.b, index_of(side));
    EXPECT_EQ(radial->get({2, 5})->rgb.b, index_of(side));
    EXPECT_EQ(radial->get({3, 5})->rgb.b, 249);

    const auto diag = g.coordinate_color_map(1, 2, 1, 2, GradientDirection::Diagonal);
    ASSERT_TRUE(diag.ok());
    // The fraction is (2 * row + column) / (2 * height + width): the first cell has 3/6 and the
    // last 6/6.
    EXPECT_EQ(diag->get({1, 1})->rgb.b, index_of(0.5));
    EXPECT_EQ(diag->get({2, 1})->rgb.b, index_of(4.0 / 6.0));
    EXPECT_EQ(diag->get({1, 2})->rgb.b, index_of(5.0 / 6.0));
    EXPECT_EQ(diag->get({2, 2})->rgb.b, 249);
    const std::vector<rilk::Coord> row_major = {{1, 1}, {2, 1}, {1, 2}, {2, 2}};
    EXPECT_EQ(diag->coords, row_major);
}

TEST_F(CoordinateMapTest, RadialCornerNeverExceedsOne) {
    const Gradient g = ramp(4);
    // The far corner should have fraction 1, and rounding in the square roots could push it just
    // above, where the range check refuses it. Sweeping 1600 sizes looks for such a case.
    for (std::int64_t w = 1; w <= 40; ++w)
        for (std::int64_t h = 1; h <= 40; ++h)
            ASSERT_TRUE(g.coordinate_color_map(1, h, 1, w, GradientDirection::Radial).ok())
                << w << "x" << h;
}

TEST_F(CoordinateMapTest, BoundsErrorsAndOutsideLookups) {
    const Gradient g = ramp(3);
    EXPECT_EQ(g.coordinate_color_map(0, 3, 1, 3, GradientDirection::Vertical).error(),
              "max_row and max_column must be greater than 0.");
    EXPECT_EQ(g.coordinate_color_map(4, 3, 1, 3, GradientDirection::Vertical).error(),
              "min_row and min_column must be less than or equal to max_row and max_column.");
    // Rows 2 to 4 and columns 3 to 6, so lookups must use these absolute positions and not offsets
    // from the corner.
    const auto m = g.coordinate_color_map(2, 4, 3, 6, GradientDirection::Vertical);
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->width, 4u);
    EXPECT_EQ(m->height, 3u);
    EXPECT_EQ(m->get({2, 3}), nullptr);  // one column left
    EXPECT_EQ(m->get({7, 3}), nullptr);
    EXPECT_EQ(m->get({3, 1}), nullptr);
    EXPECT_EQ(m->get({3, 5}), nullptr);
    EXPECT_NE(m->get({6, 4}), nullptr);
}

}  // namespace
