#pragma once
// The monospace font, its cell metrics and the glyph cache, plus painting cells with them.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "main/error.hpp"
#include "vt/cells.hpp"

namespace ssaver {

// Font size in pixels at output scale 1; multiplied by the scale for rasterizing.
inline constexpr float FONT_PX = 24.0f;

// A rasterized glyph at the size it was rasterized at.
struct CachedGlyph {
    std::int32_t xmin = 0;  // left edge relative to the pen (the cell's left edge)
    std::int32_t ymin = 0;  // bottom edge relative to the baseline, positive upwards
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> coverage;  // width x height, rows top down, 0..255
};

struct CellMetrics {
    std::int32_t cell_width = 1;
    std::int32_t cell_height = 1;
    std::int32_t baseline = 0;
};

// Cell size at FONT_PX from the font's horizontal metrics (font units) and the advance of "M".
CellMetrics measure_cell_metrics(float units_per_em, std::int16_t ascender, std::int16_t descender,
                                 std::int16_t line_gap, float m_advance_units);

// The part of a buffer that a paint changed, in buffer pixels.
struct DamageRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const DamageRect&, const DamageRect&) = default;
};

// No value: nothing changed, nothing was painted.
using Damage = std::optional<DamageRect>;

inline constexpr const char* kTargetTooSmall = "raster target is smaller than the frame";
inline constexpr const char* kPreviousTooSmall = "previous cell buffer is smaller than the frame";

class Raster {
  public:
    // Finds the monospace font (find_monospace_font) and loads it.
    static Result<Raster> load();
    // Loads the font file at `path` (face 0).
    static Result<Raster> load_file(const std::string& path);
    // A raster without a font: glyphs come only from put_glyph (others paint nothing).
    static Raster from_metrics(CellMetrics metrics);

    Raster(Raster&&) noexcept;
    Raster& operator=(Raster&&) noexcept;
    ~Raster();

    // The glyph of `ch` rasterized at FONT_PX x scale, cached for the rest of the run.
    const CachedGlyph& glyph(char32_t ch, std::uint32_t scale);
    // Stores a glyph as if it had been rasterized.
    void put_glyph(char32_t ch, std::uint32_t scale, CachedGlyph glyph);
    bool is_cached(char32_t ch, std::uint32_t scale) const;
    // Whether `ch` has a glyph of its own: in the monospace font or in another installed font.
    bool covers(char32_t ch);
    // Loads the font configuration that the search for another font reads (some 10 ms, more
    // with many fonts installed), so that the first character the font lacks does not wait for
    // it in the middle of a frame. Without it the configuration is loaded at that character.
    void load_font_configuration();
    std::size_t cached_glyph_count() const { return glyphs_.size(); }

    // Paints rows [row_start, row_end) and columns [col_start, col_end) of the grid, centred in
    // the width x height buffer. The caller guarantees that the buffer and the cells are large
    // enough; the painted area must already be black where cells have a black background.
    void draw_cells(std::span<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                    std::span<const Cell> cells, std::int32_t cols, std::int32_t rows,
                    std::int32_t scale, std::int32_t col_start, std::int32_t col_end,
                    std::int32_t row_start, std::int32_t row_end);

    // Repaints the cells that differ from `previous`, which the buffer shows, and returns
    // their bounding box. `pixels` are the buffer's bytes (ARGB8888, 4-byte aligned).
    // `previous` is not changed.
    Result<Damage> redraw_changed(std::span<std::uint8_t> pixels, std::int32_t width,
                                  std::int32_t height, std::span<const Cell> cells,
                                  std::span<const Cell> previous, std::int32_t cols,
                                  std::int32_t rows, std::int32_t scale);

    std::int32_t cell_width = 1;
    std::int32_t cell_height = 1;
    std::int32_t baseline = 0;

  private:
    struct Font;
    // A cached glyph with the runs of covered pixels in each row, so that painting skips the
    // uncovered pixels without a test per pixel.
    struct Run {
        std::uint32_t begin;
        std::uint32_t end;
    };
    struct Entry {
        CachedGlyph glyph;
        std::vector<Run> runs;
        std::vector<std::uint32_t> row_runs;  // row k's runs: [row_runs[k], row_runs[k + 1])
        // The bitmap cut to its cell's box and widened to the cell's width with zero coverage:
        // rows [box_top, box_end) of the box, a cell's width of bytes each. A whole cell's row
        // is then blended in full-width steps, its background with it. Made, like a fallback
        // glyph's placing, for the metrics the raster was made with, which never change.
        std::vector<std::uint8_t> box_coverage;
        std::int64_t box_top = 0, box_end = 0;
    };
    Raster();
    const Entry& entry(char32_t ch, std::uint32_t scale);
    Entry make_entry(CachedGlyph glyph, std::uint32_t scale) const;

    // Paints one cell with its top-left pixel at (x, y); `clear` paints a black background too.
    void draw_cell(std::uint32_t* pixels, std::int32_t width, std::int32_t height, const Cell& cell,
                   std::int64_t x, std::int64_t y, std::int64_t cw, std::int64_t ch, std::int32_t s,
                   bool clear);
    // With `paint_bg` the whole cell box gets the background and the glyph in one pass;
    // without, only the glyph's covered pixels are written.
    void draw_glyph(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                    const Cell& cell, std::int64_t x, std::int64_t y, std::int64_t cw,
                    std::int64_t ch, std::int32_t s, bool paint_bg);
    // Paints the rectangles of a block element in its foreground over what its box shows. A
    // box that shows the same block on the same background in another colour differs only
    // there, so that repaint writes nothing else.
    void draw_ink(std::uint32_t* pixels, std::int32_t width, std::int32_t height, const Cell& cell,
                  std::int64_t x, std::int64_t y, std::int64_t cw, std::int64_t ch);

    // Paints, of the box that shows `was`, only the pixels where `cell` paints others than
    // `was` does, with what `cell` paints there (the same pixels as painting it whole).
    void draw_difference(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                         const Cell& was, const Cell& cell, std::int64_t x, std::int64_t y,
                         std::int64_t cw, std::int64_t ch, std::int32_t s);
    // The rows [first, end) of the box, relative to its top, that hold every pixel where `cell`
    // paints others than `was` does; first == end when there are none. `solid_was` and `solid`
    // are the two cells' solid colours (0 for none).
    std::pair<std::int64_t, std::int64_t> differing_rows(const Cell& was, const Cell& cell,
                                                         std::uint32_t solid_was,
                                                         std::uint32_t solid, std::int64_t ch,
                                                         std::int32_t s);
    // The rows [first, end) of a cell's box, relative to its top, that the bitmap of the glyph
    // of `code` crosses (first == end when none does).
    std::pair<std::int64_t, std::int64_t> glyph_rows(char32_t code, std::int32_t s);
    // The row of a cell's box, from its top, where the glyph's bitmap starts at scale `s`.
    std::int64_t glyph_top(const CachedGlyph& g, std::int64_t s) const {
        return s * baseline - (std::int64_t{g.ymin} + g.height);
    }

    // redraw_changed that also lists in `differing` the runs [first, last) of indices of the
    // cells that differ from `previous`, painted or not, in index order. With `stamps`, a row r
    // whose stamps[r] is not past `since` is known to equal its previous self and is not looked at.
    Result<Damage> redraw_changed(std::span<std::uint8_t> pixels, std::int32_t width,
                                  std::int32_t height, std::span<const Cell> cells,
                                  std::span<const Cell> previous, std::int32_t cols,
                                  std::int32_t rows, std::int32_t scale,
                                  std::vector<std::pair<std::size_t, std::size_t>>* differing,
                                  const std::uint64_t* stamps, std::uint64_t since);

    // Clears the box [x0, x1) x [y0, y1) to black and paints the given cells over it.
    void clear_and_draw(std::span<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                        std::span<const Cell> cells, std::int32_t cols, std::int32_t rows,
                        std::int32_t scale, std::int64_t x0, std::int64_t y0, std::int64_t x1,
                        std::int64_t y1, std::int32_t col_start, std::int32_t col_end,
                        std::int32_t row_start, std::int32_t row_end);
    friend Result<Damage> render_surface(Raster&, std::vector<Cell>&, std::uint32_t&,
                                         std::uint32_t&, std::int32_t, std::span<std::uint8_t>,
                                         std::int32_t, std::int32_t, std::span<const Cell>,
                                         std::int32_t, std::int32_t, const RowChanges*, CopyStamp*);

    std::unique_ptr<Font> font_;
    std::unordered_map<std::uint64_t, Entry> glyphs_;
    // A changed cell that redraw_changed paints; solid is its solid colour, 0 for none.
    // `ink_only`: a block element on the background the buffer has, the same block there.
    // `whole`: one colour over all of its box where the buffer has another one over all of it.
    struct Changed {
        std::int32_t row, col;
        std::uint32_t solid;
        bool ink_only;
        bool whole;
    };
    // redraw_changed's lists, kept from one paint to the next to spare their allocations.
    std::vector<Changed> changed_;
    std::vector<std::pair<std::size_t, std::size_t>> differing_;
};

}  // namespace ssaver
