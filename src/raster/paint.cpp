#include "raster/paint.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "utils/invariant.hpp"

namespace ssaver {

namespace {

constexpr Rgb kBlack{0, 0, 0};

std::uint32_t argb(Rgb c) {
    return 0xFF000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

[[noreturn]] void min_above_max(std::int64_t max) {
    rilk::invariant_stop("min > max. min = 0, max = " + std::to_string(max));
}

std::int64_t clamp_to(std::int64_t v, std::int64_t hi) {
    if (hi < 0) min_above_max(hi);
    return std::clamp<std::int64_t>(v, 0, hi);
}

// Fills n words; the 32-byte copies become vector stores without target-specific flags.
void fill_words(std::uint32_t* p, std::size_t n, std::uint32_t value) {
    std::uint32_t pattern[8];
    std::fill_n(pattern, 8, value);
    for (; n >= 8; n -= 8, p += 8) std::memcpy(p, pattern, sizeof pattern);
    for (; n > 0; --n) *p++ = value;
}

// Coordinates are 64-bit here so that large grids or scales cannot overflow on the way to the
// clip; the result is the same as 32-bit arithmetic wherever that does not overflow.
void fill(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int64_t x,
          std::int64_t y, std::int64_t w, std::int64_t h, std::uint32_t value) {
    const std::int64_t x0 = clamp_to(x, width), x1 = clamp_to(x + w, width);
    const std::int64_t y0 = clamp_to(y, height), y1 = clamp_to(y + h, height);
    if (x0 == 0 && y0 == 0 && x1 == width && y1 == height) {
        fill_words(pixels, std::size_t(width) * std::size_t(height), value);
        return;
    }
    if (x0 >= x1) return;
    for (std::int64_t row = y0; row < y1; ++row) {
        fill_words(pixels + row * width + x0, std::size_t(x1 - x0), value);
    }
}

std::size_t pixel_count(std::int32_t width, std::int32_t height) {
    return std::size_t(std::max(0, width)) * std::size_t(std::max(0, height));
}

std::size_t cell_count(std::int32_t cols, std::int32_t rows) {
    return std::size_t(std::max(0, cols)) * std::size_t(std::max(0, rows));
}

std::span<std::uint32_t> as_pixels(std::span<std::uint8_t> bytes) {
    if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint32_t) != 0) {
        rilk::invariant_stop("pixel buffer is not 4-byte aligned");
    }
    return {reinterpret_cast<std::uint32_t*>(bytes.data()), bytes.size() / 4};
}

// Block elements U+2580..U+259F in eighths of the cell (x0, y0, x1, y1); shades have none.
struct Eighths {
    std::uint8_t x0, y0, x1, y1;
};
struct Block {
    std::uint8_t count;
    std::array<Eighths, 3> rects;
};
constexpr std::array<Block, 32> kBlocks = {{
    {1, {{{0, 0, 8, 4}}}},                              // 2580 upper half
    {1, {{{0, 7, 8, 8}}}},                              // 2581 lower 1/8
    {1, {{{0, 6, 8, 8}}}},                              // 2582 lower 1/4
    {1, {{{0, 5, 8, 8}}}},                              // 2583 lower 3/8
    {1, {{{0, 4, 8, 8}}}},                              // 2584 lower half
    {1, {{{0, 3, 8, 8}}}},                              // 2585 lower 5/8
    {1, {{{0, 2, 8, 8}}}},                              // 2586 lower 3/4
    {1, {{{0, 1, 8, 8}}}},                              // 2587 lower 7/8
    {1, {{{0, 0, 8, 8}}}},                              // 2588 full
    {1, {{{0, 0, 7, 8}}}},                              // 2589 left 7/8
    {1, {{{0, 0, 6, 8}}}},                              // 258A left 3/4
    {1, {{{0, 0, 5, 8}}}},                              // 258B left 5/8
    {1, {{{0, 0, 4, 8}}}},                              // 258C left half
    {1, {{{0, 0, 3, 8}}}},                              // 258D left 3/8
    {1, {{{0, 0, 2, 8}}}},                              // 258E left 1/4
    {1, {{{0, 0, 1, 8}}}},                              // 258F left 1/8
    {1, {{{4, 0, 8, 8}}}},                              // 2590 right half
    {0, {}},                                            // 2591 light shade
    {0, {}},                                            // 2592 medium shade
    {0, {}},                                            // 2593 dark shade
    {1, {{{0, 0, 8, 1}}}},                              // 2594 upper 1/8
    {1, {{{7, 0, 8, 8}}}},                              // 2595 right 1/8
    {1, {{{0, 4, 4, 8}}}},                              // 2596 lower left
    {1, {{{4, 4, 8, 8}}}},                              // 2597 lower right
    {1, {{{0, 0, 4, 4}}}},                              // 2598 upper left
    {3, {{{0, 0, 4, 4}, {0, 4, 4, 8}, {4, 4, 8, 8}}}},  // 2599
    {2, {{{0, 0, 4, 4}, {4, 4, 8, 8}}}},                // 259A
    {3, {{{0, 0, 4, 4}, {4, 0, 8, 4}, {0, 4, 4, 8}}}},  // 259B
    {3, {{{0, 0, 4, 4}, {4, 0, 8, 4}, {4, 4, 8, 8}}}},  // 259C
    {1, {{{4, 0, 8, 4}}}},                              // 259D upper right
    {2, {{{4, 0, 8, 4}, {0, 4, 4, 8}}}},                // 259E
    {3, {{{4, 0, 8, 4}, {0, 4, 4, 8}, {4, 4, 8, 8}}}},  // 259F
}};

Rgb shade(Rgb fg, Rgb bg, int k) {
    const auto mix = [k](std::uint8_t f, std::uint8_t b) {
        return static_cast<std::uint8_t>((f * k + b * (4 - k)) / 4);
    };
    return {mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b)};
}

}  // namespace

void fill_rect(std::span<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
               std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgb colour) {
    if (width < 0) min_above_max(width);
    if (height < 0) min_above_max(height);
    if (pixels.size() < pixel_count(width, height)) {
        rilk::invariant_stop("fill_rect: pixel buffer smaller than its size");
    }
    fill(pixels.data(), width, height, x, y, w, h, argb(colour));
}

void Raster::draw_glyph(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                        const Cell& cell, std::int64_t x, std::int64_t y, std::int64_t cw,
                        std::int64_t ch, std::int32_t s) {
    const Entry& e = entry(cell.ch, static_cast<std::uint32_t>(s));
    const CachedGlyph& g = e.glyph;
    if (g.width == 0 || g.height == 0) return;
    const std::int64_t py0 = y + std::int64_t{baseline} * s - (std::int64_t{g.ymin} + g.height);
    const std::int64_t px0 = x + g.xmin;
    // Clip the bitmap to its own cell and to the buffer, in bitmap columns and rows.
    const std::int64_t first_col = std::max({px0, x, std::int64_t{0}}) - px0;
    const std::int64_t end_col = std::min({px0 + g.width, x + cw, std::int64_t{width}}) - px0;
    const std::int64_t first_row = std::max({py0, y, std::int64_t{0}}) - py0;
    const std::int64_t end_row = std::min({py0 + g.height, y + ch, std::int64_t{height}}) - py0;
    if (first_col >= end_col || first_row >= end_row) return;

    // Red and blue are blended together in two 16-bit lanes of one word, green alone; each lane
    // sum is at most 255 x 255, and (x + 1 + (x >> 8)) >> 8 equals x / 255 over that range.
    const std::uint32_t fg_rb = (std::uint32_t{cell.fg.r} << 16) | cell.fg.b;
    const std::uint32_t bg_rb = (std::uint32_t{cell.bg.r} << 16) | cell.bg.b;
    const std::uint32_t fg_g = cell.fg.g, bg_g = cell.bg.g;
    for (std::int64_t k = first_row; k < end_row; ++k) {
        const std::uint8_t* cov = g.coverage.data() + k * g.width;
        std::uint32_t* out = pixels + (py0 + k) * width + px0;
        // Only runs of covered pixels are visited: an uncovered pixel is never written.
        for (std::uint32_t r = e.row_runs[std::size_t(k)]; r < e.row_runs[std::size_t(k) + 1];
             ++r) {
            const std::int64_t begin = std::max<std::int64_t>(e.runs[r].begin, first_col);
            const std::int64_t end = std::min<std::int64_t>(e.runs[r].end, end_col);
            for (std::int64_t l = begin; l < end; ++l) {
                const std::uint32_t a = cov[l];
                const std::uint32_t na = 255 - a;
                const std::uint32_t rb_sum = fg_rb * a + bg_rb * na;
                const std::uint32_t rb =
                    ((rb_sum + 0x00010001u + ((rb_sum >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
                const std::uint32_t g_sum = fg_g * a + bg_g * na;
                const std::uint32_t gg = (g_sum + 1 + (g_sum >> 8)) >> 8;
                out[l] = 0xFF000000u | rb | (gg << 8);
            }
        }
    }
}

void Raster::draw_cells(std::span<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                        std::span<const Cell> cells, std::int32_t cols, std::int32_t rows,
                        std::int32_t scale, std::int32_t col_start, std::int32_t col_end,
                        std::int32_t row_start, std::int32_t row_end) {
    if (row_start >= row_end || col_start >= col_end) return;
    if (width < 0) min_above_max(width);
    if (height < 0) min_above_max(height);
    if (col_start < 0 || row_start < 0 || col_end > cols || row_end > rows ||
        cells.size() < cell_count(cols, rows) || pixels.size() < pixel_count(width, height)) {
        rilk::invariant_stop("draw_cells: cell range or buffer out of bounds");
    }
    const std::int32_t s = std::max(1, scale);
    const std::int64_t cw = std::int64_t{s} * cell_width;
    const std::int64_t ch = std::int64_t{s} * cell_height;
    const std::int64_t ox = (std::int64_t{width} - cols * cw) / 2;
    const std::int64_t oy = (std::int64_t{height} - rows * ch) / 2;
    std::uint32_t* px = pixels.data();

    for (std::int32_t r = row_start; r < row_end; ++r) {
        const std::int64_t y = oy + r * ch;
        if (y >= height || y + ch <= 0) continue;  // wholly clipped
        for (std::int32_t c = col_start; c < col_end; ++c) {
            const std::int64_t x = ox + c * cw;
            if (x >= width || x + cw <= 0) continue;
            const Cell& cell = cells[std::size_t(r) * std::size_t(cols) + std::size_t(c)];
            if (!(cell.bg == kBlack)) fill(px, width, height, x, y, cw, ch, argb(cell.bg));
            const char32_t code = cell.ch;
            if (code == U' ' || code == U'\0') continue;
            if (code >= 0x2580 && code <= 0x259F) {
                if (code >= 0x2591 && code <= 0x2593) {
                    const int k = static_cast<int>(code - 0x2590);
                    fill(px, width, height, x, y, cw, ch, argb(shade(cell.fg, cell.bg, k)));
                    continue;
                }
                const Block& block = kBlocks[code - 0x2580];
                const std::uint32_t value = argb(cell.fg);
                for (std::uint8_t i = 0; i < block.count; ++i) {
                    const Eighths& e = block.rects[i];
                    const std::int64_t left = e.x0 * cw / 8, top = e.y0 * ch / 8;
                    fill(px, width, height, x + left, y + top, e.x1 * cw / 8 - left,
                         e.y1 * ch / 8 - top, value);
                }
                continue;
            }
            draw_glyph(px, width, height, cell, x, y, cw, ch, s);
        }
    }
}

void Raster::clear_and_draw(std::span<std::uint32_t> pixels, std::int32_t width,
                            std::int32_t height, std::span<const Cell> cells, std::int32_t cols,
                            std::int32_t rows, std::int32_t scale, std::int64_t x0, std::int64_t y0,
                            std::int64_t x1, std::int64_t y1, std::int32_t col_start,
                            std::int32_t col_end, std::int32_t row_start, std::int32_t row_end) {
    // Band by band, so that the freshly cleared rows are still in cache when the glyphs of
    // their cells are blended; the result equals clearing the whole box first, since a cell
    // paints only inside its own box.
    const std::int64_t ch = std::int64_t{std::max(1, scale)} * cell_height;
    const std::int64_t oy = (std::int64_t{height} - rows * ch) / 2;
    const std::uint32_t black = argb(kBlack);
    std::int64_t cleared = y0;
    for (std::int32_t r = row_start; r < row_end; ++r) {
        const std::int64_t band_end = std::clamp(oy + (r + 1) * ch, y0, y1);
        if (band_end > cleared) {
            fill(pixels.data(), width, height, x0, cleared, x1 - x0, band_end - cleared, black);
            cleared = band_end;
        }
        draw_cells(pixels, width, height, cells, cols, rows, scale, col_start, col_end, r, r + 1);
    }
    if (y1 > cleared) fill(pixels.data(), width, height, x0, cleared, x1 - x0, y1 - cleared, black);
}

Result<Damage> Raster::redraw_changed(std::span<std::uint8_t> pixels, std::int32_t width,
                                      std::int32_t height, std::span<const Cell> cells,
                                      std::span<const Cell> previous, std::int32_t cols,
                                      std::int32_t rows, std::int32_t scale) {
    const std::size_t needed = cell_count(cols, rows);
    if (pixels.size() / 4 < pixel_count(width, height) || cells.size() < needed) {
        return Error(kTargetTooSmall);
    }
    if (previous.size() < needed) return Error(kPreviousTooSmall);
    if (cols <= 0 || rows <= 0) return Damage{};

    std::int32_t min_col = cols, max_col = -1, min_row = rows, max_row = -1;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::size_t base = std::size_t(r) * std::size_t(cols);
        for (std::int32_t c = 0; c < cols; ++c) {
            if (cells[base + std::size_t(c)] == previous[base + std::size_t(c)]) continue;
            min_col = std::min(min_col, c);
            max_col = std::max(max_col, c);
            min_row = std::min(min_row, r);
            max_row = r;
        }
    }
    if (max_row < 0) return Damage{};

    const std::int32_t s = std::max(1, scale);
    const std::int64_t cw = std::int64_t{s} * cell_width;
    const std::int64_t ch = std::int64_t{s} * cell_height;
    const std::int64_t ox = (std::int64_t{width} - cols * cw) / 2;
    const std::int64_t oy = (std::int64_t{height} - rows * ch) / 2;
    const std::int64_t x0 = clamp_to(ox + cw * min_col, width);
    const std::int64_t x1 = clamp_to(ox + cw * (max_col + 1), width);
    const std::int64_t y0 = clamp_to(oy + ch * min_row, height);
    const std::int64_t y1 = clamp_to(oy + ch * (max_row + 1), height);
    if (x0 >= x1 || y0 >= y1) return Damage{};

    clear_and_draw(as_pixels(pixels), width, height, cells, cols, rows, scale, x0, y0, x1, y1,
                   min_col, max_col + 1, min_row, max_row + 1);
    return Damage{DamageRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                             static_cast<std::uint32_t>(x1 - x0),
                             static_cast<std::uint32_t>(y1 - y0)}};
}

Result<Damage> render_surface(Raster& raster, std::vector<Cell>& prev_cells,
                              std::uint32_t& prev_cols, std::uint32_t& prev_rows,
                              std::int32_t scale, std::span<std::uint8_t> pixels,
                              std::int32_t width, std::int32_t height, std::span<const Cell> cells,
                              std::int32_t cols, std::int32_t rows) {
    if (static_cast<std::uint32_t>(cols) == prev_cols &&
        static_cast<std::uint32_t>(rows) == prev_rows && cells.size() == prev_cells.size()) {
        auto damage =
            raster.redraw_changed(pixels, width, height, cells, prev_cells, cols, rows, scale);
        if (damage.ok() && damage.value())
            std::copy(cells.begin(), cells.end(), prev_cells.begin());
        return damage;
    }

    if (pixels.size() / 4 < pixel_count(width, height) || cells.size() < cell_count(cols, rows)) {
        return Error(kTargetTooSmall);
    }
    if (width < 0) min_above_max(width);
    if (height < 0) min_above_max(height);
    raster.clear_and_draw(as_pixels(pixels), width, height, cells, cols, rows, scale, 0, 0, width,
                          height, 0, cols, 0, rows);
    prev_cells.assign(cells.begin(), cells.end());
    prev_cols = static_cast<std::uint32_t>(cols);
    prev_rows = static_cast<std::uint32_t>(rows);
    return Damage{
        DamageRect{0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}};
}

}  // namespace ssaver
