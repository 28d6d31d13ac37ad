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
// The curves of more than one control point.
Coord point_on_bezier_many(Coord start, std::span<const Coord> controls, Coord end, double t);
}  // namespace geometry_detail

// The point at t of the bezier curve from start through controls to end. Inline for a line and
// for one control point: every tick steps thousands of characters along such curves.
inline Coord point_on_bezier(Coord start, std::span<const Coord> controls, Coord end, double t) {
    // p towards q by t, per axis.
    const auto lerp = [t](double p, double q) { return q * t + p * (1.0 - t); };
    const auto sc = static_cast<double>(start.column);
    const auto sr = static_cast<double>(start.row);
    const auto ec = static_cast<double>(end.column);
    const auto er = static_cast<double>(end.row);
    if (controls.empty())
        return Coord{round_half_even(lerp(sc, ec)), round_half_even(lerp(sr, er))};
    if (controls.size() == 1) {
        const auto cc = static_cast<double>(controls[0].column);
        const auto cr = static_cast<double>(controls[0].row);
        return Coord{round_half_even(lerp(lerp(sc, cc), lerp(cc, ec))),
                     round_half_even(lerp(lerp(sr, cr), lerp(cr, er)))};
    }
    return geometry_detail::point_on_bezier_many(start, controls, end, t);
}

// Length of the polyline through start and the samples at t = 0.1 .. 0.9.
double bezier_length(Coord start, std::span<const Coord> controls, Coord end);

}  // namespace rilk
