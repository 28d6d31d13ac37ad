/*
 * Lists the grid cells of filled and outlined round shapes and evaluates curves on the grid. Both
 * shapes are twice as wide as tall in cells, but they scale differently: radius 4 reaches 4
 * columns and 2 rows from the centre when filled, 8 columns and 4 rows as an outline.
 */
#include "utils/geometry.hpp"

#include <array>
#include <cmath>
#include <unordered_set>

#include "utils/numeric.hpp"

namespace rilk {

namespace {

constexpr double kTau = 6.283185307179586;

}  // namespace

std::vector<Coord> coords_in_circle(Coord center, std::int64_t radius) {
    std::vector<Coord> out;
    if (radius <= 0) return out;
    const double r = static_cast<double>(radius);
    const double half = r * 0.5;
    for (std::int64_t c = center.column - radius; c <= center.column + radius; ++c) {
        const double dx = static_cast<double>(c - center.column);
        // Squared half-height of the ellipse at this column; exactly 0 at dx = radius, so the root
        // never sees a negative. For radius 4, dx = 2 gives 3, hence h = 1 and three rows.
        const double e = (1.0 - dx * dx / (r * r)) * (half * half);
        const std::int64_t h = trunc_saturating(std::sqrt(e));
        for (std::int64_t row = center.row - h; row <= center.row + h; ++row)
            out.push_back(Coord{c, row});
    }
    return out;
}

std::vector<Coord> coords_on_circle(Coord center, std::int64_t radius, std::int64_t points,
                                    bool unique) {
    std::vector<Coord> out;
    if (radius == 0) return out;
    const double r = static_cast<double>(radius);
    // Zero points means about one per unit of circumference: radius 4 gives 25.
    const std::int64_t n = points == 0 ? round_half_even(kTau * r) : points;
    if (n < 1) return out;
    const double cx = static_cast<double>(center.column);
    const double cy = static_cast<double>(center.row);
    const double step = kTau / static_cast<double>(n);
    std::unordered_set<Coord, CoordHash> seen;
    const bool dedupe = unique && n > 1;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) {
        const double a = static_cast<double>(j) * step;
        const double d = std::cos(a) * r + cx;
        // Adding the offset d - cx again doubles the horizontal reach: centre 10 and radius 3
        // start at column 16.
        const Coord p{round_half_even((d - cx) + d), round_half_even(std::sin(a) * r + cy)};
        // Rounding can put neighbouring angles in one cell; the first is kept, so fewer than n may
        // return.
        if (dedupe && !seen.insert(p).second) continue;
        out.push_back(p);
    }
    return out;
}

namespace geometry_detail {

Coord point_on_bezier_many(Coord start, std::span<const Coord> controls, Coord end, double t) {
    std::vector<Point> pts;
    pts.reserve(controls.size() + 2);
    pts.push_back(to_point(start));
    for (const Coord& c : controls) pts.push_back(to_point(c));
    pts.push_back(to_point(end));
    // Each round blends neighbours and leaves one point fewer. Ascending i makes the in-place
    // update work, as pts[i + 1] still holds the previous round's value.
    for (std::size_t n = pts.size(); n > 1; --n)
        for (std::size_t i = 0; i + 1 < n; ++i) pts[i] = lerp(pts[i], pts[i + 1], t);
    return rounded(pts[0]);
}

}  // namespace geometry_detail

// Adds nine chords, from start through the curve points at t = 0.1 to 0.9, each point being a
// whole cell.
double bezier_length(Coord start, std::span<const Coord> controls, Coord end) {
    static constexpr std::array<double, 9> kSamples = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9};
    double total = 0.0;
    Coord prev = start;
    for (double t : kSamples) {
        const Coord p = point_on_bezier(start, controls, end, t);
        total += grid_distance(prev, p);
        prev = p;
    }
    return total;
}

}  // namespace rilk
