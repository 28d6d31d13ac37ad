#pragma once
// Painting a grid of cells into a surface's ARGB8888 buffer, incrementally where possible.
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "main/error.hpp"
#include "raster/raster.hpp"
#include "vt/cells.hpp"

namespace ssaver {

// Fills the rectangle (clipped to the width x height buffer) with the opaque colour.
// `pixels` must hold width x height pixels.
void fill_rect(std::span<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
               std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgb colour);

// The first run [first, last) of neighbours among the cells [from, end) that differ between
// a and b (as operator== compares them); {end, end} when none does. Equal cells are passed over
// a cache line at a time.
std::pair<std::size_t, std::size_t> next_differing_run(const Cell* a, const Cell* b,
                                                       std::size_t from, std::size_t end);

// Paints `cells` into one surface's buffer: only the changed box when `prev_cells` match the
// grid, else everything. After any paint that returns damage, prev_cells/prev_cols/prev_rows
// hold what was painted; after no damage they are untouched. `pixels` are the buffer's bytes
// (ARGB8888, rows top down, stride 4 x width, 4-byte aligned).
// With `changes`, the cells are the grid it follows and `copy` says what prev_cells hold: only
// the rows that may differ are compared, and `copy` is kept up to date. Without, `copy` (if
// given) is left naming no grid once prev_cells change.
Result<Damage> render_surface(Raster& raster, std::vector<Cell>& prev_cells,
                              std::uint32_t& prev_cols, std::uint32_t& prev_rows,
                              std::int32_t scale, std::span<std::uint8_t> pixels,
                              std::int32_t width, std::int32_t height, std::span<const Cell> cells,
                              std::int32_t cols, std::int32_t rows,
                              const RowChanges* changes = nullptr, CopyStamp* copy = nullptr);

// The same for any surface record with the fields prev_cells, prev_cols, prev_rows and scale.
template <class Surface>
Result<Damage> render_surface(Raster& raster, Surface& surface, std::span<std::uint8_t> pixels,
                              std::int32_t width, std::int32_t height, std::span<const Cell> cells,
                              std::int32_t cols, std::int32_t rows) {
    return render_surface(raster, surface.prev_cells, surface.prev_cols, surface.prev_rows,
                          surface.scale, pixels, width, height, cells, cols, rows);
}

}  // namespace ssaver
