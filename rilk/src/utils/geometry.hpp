#pragma once
// Grid geometry. One row counts as two columns: distance is hypot(d_column, 2 x d_row).
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/coord.hpp"
#include "utils/numeric.hpp"

namespace rilk {

// hypot(d_column, d_row + d_row). Inline: activating a path measures its first leg, and
// effects activate thousands in one tick.
inline double grid_distance(Coord a, Coord b) noexcept {
    const double dc = static_cast<double>(b.column - a.column);
    const double dr = static_cast<double>(b.row - a.row);
    return std::hypot(dc, dr + dr);
}

// The cells of an ellipse r columns wide and r/2 rows high on each side, column by column.
std::vector<Coord> coords_in_circle(Coord center, std::int64_t radius);

// Points of the ring reaching 2r columns and r rows from center, in angle order; points 0 asks
// for round(2 pi r); unique drops repeated coordinates.
std::vector<Coord> coords_on_circle(Coord center, std::int64_t radius, std::int64_t points,
                                    bool unique);

namespace geometry_detail {
struct Point {
    double column;
    double row;
};

// p towards q by t.
inline Point lerp(Point p, Point q, double t) noexcept {
    return Point{q.column * t + p.column * (1.0 - t), q.row * t + p.row * (1.0 - t)};
}

inline Point to_point(Coord c) noexcept {
    return Point{static_cast<double>(c.column), static_cast<double>(c.row)};
}

inline Coord rounded(Point p) noexcept {
    return Coord{round_half_even(p.column), round_half_even(p.row)};
}

// The curves of more than one control point.
Coord point_on_bezier_many(Coord start, std::span<const Coord> controls, Coord end, double t);
}  // namespace geometry_detail

// The point at t of the bezier curve from start through controls to end. Inline for a line and
// for one control point: every tick steps thousands of characters along such curves.
inline Coord point_on_bezier(Coord start, std::span<const Coord> controls, Coord end, double t) {
    using namespace geometry_detail;
    const Point s = to_point(start);
    const Point e = to_point(end);
    if (controls.empty()) return rounded(lerp(s, e, t));
    if (controls.size() == 1) {
        const Point c = to_point(controls[0]);
        return rounded(lerp(lerp(s, c, t), lerp(c, e, t), t));
    }
    return point_on_bezier_many(start, controls, end, t);
}

// Length of the polyline through start and the samples at t = 0.1 .. 0.9.
double bezier_length(Coord start, std::span<const Coord> controls, Coord end);

}  // namespace rilk
