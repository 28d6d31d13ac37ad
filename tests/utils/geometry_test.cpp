/*
 * Pins the output of the circle, ring, Bezier and distance helpers to literal cells and lengths,
 * with the order of the cells included. Coordinates are written column first, then row. A row
 * counts as two columns throughout: shapes come out half as tall as they are wide, and vertical
 * distance is doubled. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "utils/geometry.hpp"

namespace {

using rilk::Coord;
using Coords = std::vector<Coord>;

TEST(GeometryTest, CoordsInCircle) {
    EXPECT_TRUE(rilk::coords_in_circle({10, 5}, 0).empty());
    EXPECT_TRUE(rilk::coords_in_circle({10, 5}, -3).empty());
    // The radius is the reach in columns and half of it is the reach in rows: radius 1 stays on
    // one row, radius 2 gains one row each way.
    EXPECT_EQ(rilk::coords_in_circle({10, 5}, 1), (Coords{{9, 5}, {10, 5}, {11, 5}}));
    EXPECT_EQ(rilk::coords_in_circle({10, 5}, 2),
              (Coords{{8, 5}, {9, 5}, {10, 4}, {10, 5}, {10, 6}, {11, 5}, {12, 5}}));

    const Coords disc = rilk::coords_in_circle({10, 5}, 4);
    // Rows 5, 4 and 6, 3 and 7 hold 9, 7 + 7 and 1 + 1 cells, which makes 25.
    EXPECT_EQ(disc.size(), 25u);
    EXPECT_EQ(disc.front(), (Coord{6, 5}));
    EXPECT_EQ(disc.back(), (Coord{14, 5}));
    Coords centre_column;
    std::copy_if(disc.begin(), disc.end(), std::back_inserter(centre_column),
                 [](Coord c) { return c.column == 10; });
    EXPECT_EQ(centre_column, (Coords{{10, 3}, {10, 4}, {10, 5}, {10, 6}, {10, 7}}));
}

TEST(GeometryTest, CoordsOnCircle) {
    // Here the radius counts rows and is doubled for columns, unlike the disc, so radius 1 reaches
    // column 2 but row 1.
    EXPECT_EQ(rilk::coords_on_circle({0, 0}, 1, 4, false),
              (Coords{{2, 0}, {0, 1}, {-2, 0}, {0, -1}}));
    const Coords ring = {{14, 5}, {14, 6}, {12, 7}, {10, 7}, {9, 7},  {7, 6}, {6, 5},
                         {6, 5},  {7, 4},  {9, 3},  {10, 3}, {12, 3}, {14, 4}};
    // A point count of 0 lets the function choose; for radius 2 it gives 13 points, close to the
    // circumference of 12.57.
    EXPECT_EQ(rilk::coords_on_circle({10, 5}, 2, 0, false), ring);
    Coords unique = ring;
    // Entries 6 and 7 are both {6, 5}; removing duplicates keeps the order of the rest.
    unique.erase(unique.begin() + 7);
    EXPECT_EQ(rilk::coords_on_circle({10, 5}, 2, 0, true), unique);
    EXPECT_TRUE(rilk::coords_on_circle({10, 5}, 0, 8, false).empty());
    EXPECT_TRUE(rilk::coords_on_circle({10, 5}, -2, 0, false).empty());
    EXPECT_TRUE(rilk::coords_on_circle({10, 5}, 3, -1, false).empty());
    // A single point sits at angle 0: column 3 + 2 * 5 = 13.
    EXPECT_EQ(rilk::coords_on_circle({3, 4}, 5, 1, true), (Coords{{13, 4}}));
}

TEST(GeometryTest, PointOnBezier) {
    const Coord start{0, 0}, end{10, 10};
    const std::vector<Coords> control_sets = {
        {}, {{10, 0}}, {{10, 0}, {0, 10}}, {{3, -7}, {12, 4}, {-5, 20}}};
    // The curve must meet its end points exactly for zero to three control points, even where the
    // controls lie far outside.
    for (const Coords& controls : control_sets) {
        EXPECT_EQ(rilk::point_on_bezier(start, controls, end, 0.0), start);
        EXPECT_EQ(rilk::point_on_bezier(start, controls, end, 1.0), end);
    }
    const Coords one = {{10, 0}};
    EXPECT_EQ(rilk::point_on_bezier(start, one, end, 0.5), (Coord{8, 2}));  // 7.5 -> 8, 2.5 -> 2
    EXPECT_EQ(rilk::point_on_bezier(start, {}, end, 0.25), (Coord{2, 2}));  // 2.5 -> 2
    const Coords two = {{0, 10}, {10, 0}};  // S-curve through (5, 5)
    EXPECT_EQ(rilk::point_on_bezier(start, two, end, 0.5), (Coord{5, 5}));
    EXPECT_EQ(rilk::point_on_bezier(start, two, end, 0.25), (Coord{2, 4}));  // (1.5625, 4.375)
}

TEST(GeometryTest, BezierLengthStopsAtTheLastSample) {
    const Coords mid = {{5, 0}};
    // The curve runs evenly from column 0 to 10, so 9.0 means that the last stretch up to the end
    // point is not counted.
    EXPECT_EQ(rilk::bezier_length({0, 0}, mid, {10, 0}), 9.0);
    const Coords up = {{0, 5}};
    EXPECT_EQ(rilk::bezier_length({0, 0}, up, {0, 10}), 18.0);  // rows count twice
    EXPECT_EQ(rilk::bezier_length({4, 4}, {}, {4, 4}), 0.0);
}

TEST(GeometryTest, GridDistanceCountsRowsTwice) {
    // The two rows count as 4, so the result is the 3-4-5 triangle.
    EXPECT_EQ(rilk::grid_distance({0, 0}, {3, 2}), 5.0);
    EXPECT_EQ(rilk::grid_distance({1, 1}, {1, -1}), 4.0);
}

}  // namespace
