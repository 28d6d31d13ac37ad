#pragma once
// Grid geometry. One row counts as two columns: distance is hypot(d_column, 2 x d_row).
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "utils/coord.hpp"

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

// The point at t of the bezier curve from start through controls to end.
Coord point_on_bezier(Coord start, std::span<const Coord> controls, Coord end, double t);

// Length of the polyline through start and the samples at t = 0.1 .. 0.9.
double bezier_length(Coord start, std::span<const Coord> controls, Coord end);

}  // namespace rilk
