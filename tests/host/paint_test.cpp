#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "raster/paint.hpp"
#include "raster/raster.hpp"

namespace ssaver {
namespace {

constexpr std::uint32_t kUntouched = 0x12345678;
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlack{0, 0, 0};

std::uint32_t argb(Rgb c) {
    return 0xFF000000u | (c.r << 16) | (c.g << 8) | c.b;
}

struct Rect {
    int x, y, w, h;
    bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// A pixel buffer pre-filled with a value that painting never writes.
struct Buffer {
    Buffer(int w, int h) : width(w), height(h), px(std::size_t(w) * std::size_t(h), kUntouched) {}
    std::span<std::uint8_t> bytes() {
        return {reinterpret_cast<std::uint8_t*>(px.data()), px.size() * 4};
    }
    std::uint32_t at(int x, int y) const { return px[std::size_t(y) * width + x]; }
    void reset() { std::fill(px.begin(), px.end(), kUntouched); }
    // Every pixel inside `rects` is `inside`, every other one `outside`.
    void expect(const std::vector<Rect>& rects, std::uint32_t inside, std::uint32_t outside,
                const std::string& what) const {
        int bad = 0;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                bool in = false;
                for (const Rect& r : rects) in |= r.contains(x, y);
                if (at(x, y) != (in ? inside : outside) && bad++ < 3) {
                    ADD_FAILURE() << what << ": pixel " << x << "," << y << " is " << std::hex
                                  << at(x, y);
                }
            }
        }
    }
    int width, height;
    std::vector<std::uint32_t> px;
};

// A 15 x 32 cell, baseline 25, no font: glyphs come from put_glyph.
Raster test_raster() {
    return Raster::from_metrics({15, 32, 25});
}

TEST(FillRect, ClipsToTheBuffer) {
    struct Case {
        int x, y, w, h;
        std::vector<Rect> painted;
    };
    const Case cases[] = {
        {-5, -5, 10, 10, {{0, 0, 5, 5}}},
        {15, 8, 10, 10, {{15, 8, 5, 2}}},
        {0, 0, 20, 10, {{0, 0, 20, 10}}},
        {-100, -100, 1000, 1000, {{0, 0, 20, 10}}},
        {3, 3, 0, 4, {}},
        {3, 3, -2, 4, {}},
        {25, 0, 5, 5, {}},
        {2147483600, 0, 100, 5, {}},
    };
    for (const auto& c : cases) {
        Buffer b(20, 10);
        fill_rect(b.px, 20, 10, c.x, c.y, c.w, c.h, kRed);
        b.expect(c.painted, argb(kRed), kUntouched,
                 std::to_string(c.x) + "," + std::to_string(c.y));
    }
}

TEST(DrawCells, BackgroundsBlocksAndShades) {
    struct Case {
        char32_t ch;
        Rgb fg, bg;
        int scale;
        std::vector<Rect> fg_rects;  // painted in `want`; the rest of the cell is the background
        Rgb want;
    };
    const Rgb blue{0, 0, 200};
    const Case cases[] = {
        {U' ', kWhite, kBlack, 1, {}, kWhite},  // nothing written at all
        {U'\0', kWhite, kBlack, 1, {}, kWhite},
        {U' ', kWhite, kRed, 1, {}, kWhite},
        {U'\u2584', kWhite, kBlack, 1, {{0, 16, 15, 16}}, kWhite},
        {U'\u258C', kWhite, kBlack, 1, {{0, 0, 7, 32}}, kWhite},  // 4 x 15 / 8 truncates to 7
        {U'\u2590', kWhite, kBlack, 1, {{7, 0, 8, 32}}, kWhite},
        {U'\u2595', kWhite, blue, 1, {{13, 0, 2, 32}}, kWhite},
        {U'\u2594', kWhite, blue, 1, {{0, 0, 15, 4}}, kWhite},
        {U'\u2599', kRed, blue, 1, {{0, 0, 7, 16}, {0, 16, 7, 16}, {7, 16, 8, 16}}, kRed},
        {U'\u259E', kRed, kBlack, 2, {{15, 0, 15, 32}, {0, 32, 15, 32}}, kRed},
        {U'\u2588', kRed, blue, 2, {{0, 0, 30, 64}}, kRed},
        {U'\u2592', {200, 100, 0}, {0, 0, 40}, 1, {{0, 0, 15, 32}}, {100, 50, 20}},
        {U'\u2591', {200, 100, 0}, {0, 0, 40}, 1, {{0, 0, 15, 32}}, {50, 25, 30}},
        {U'\u2593', {200, 100, 0}, {0, 0, 40}, 1, {{0, 0, 15, 32}}, {150, 75, 10}},
    };
    for (const auto& c : cases) {
        Raster raster = test_raster();
        const int w = 15 * c.scale, h = 32 * c.scale;
        Buffer b(w, h);
        const std::vector<Cell> cells = {{c.ch, c.fg, c.bg}};
        raster.draw_cells(b.px, w, h, cells, 1, 1, c.scale, 0, 1, 0, 1);
        const std::uint32_t background = c.bg == kBlack ? kUntouched : argb(c.bg);
        b.expect(c.fg_rects, argb(c.want), background, "U+" + std::to_string(c.ch));
        EXPECT_EQ(raster.cached_glyph_count(), 0u);
    }
}

TEST(DrawCells, BlockOverItsBackgroundCutAtTheBufferEdge) {
    // A block over a background is painted band by band with each pixel written once; what
    // lies outside the buffer is cut, and rows wider than a few registers are copied whole.
    struct Case {
        char32_t ch;
        int scale, width, height;    // one cell, centred in the buffer
        std::vector<Rect> fg_rects;  // relative to the cell; the rest is the background
    };
    const Case cases[] = {
        {U'\u258C', 1, 13, 32, {{0, 0, 7, 32}}},                     // origin (-1, 0)
        {U'\u2582', 1, 15, 26, {{0, 24, 15, 8}}},                    // origin (0, -3)
        {U'\u259E', 2, 30, 60, {{15, 0, 15, 32}, {0, 32, 15, 32}}},  // origin (0, -2)
        {U'\u2599', 2, 26, 64, {{0, 0, 15, 64}, {15, 32, 15, 32}}},  // origin (-2, 0)
    };
    const Rgb blue{0, 0, 200};
    for (const auto& c : cases) {
        Raster raster = test_raster();
        Buffer got(c.width, c.height), want(c.width, c.height);
        const std::vector<Cell> cells = {{c.ch, kRed, blue}};
        raster.draw_cells(got.px, c.width, c.height, cells, 1, 1, c.scale, 0, 1, 0, 1);
        const int cw = 15 * c.scale, ch = 32 * c.scale;
        const int ox = (c.width - cw) / 2, oy = (c.height - ch) / 2;
        fill_rect(want.px, c.width, c.height, ox, oy, cw, ch, blue);
        for (const Rect& r : c.fg_rects)
            fill_rect(want.px, c.width, c.height, ox + r.x, oy + r.y, r.w, r.h, kRed);
        EXPECT_EQ(got.px, want.px) << "U+" << std::hex << std::uint32_t(c.ch);
    }
}

TEST(DrawCells, GridOriginIsCentredAndClipped) {
    struct Case {
        int width, height, cols, rows;
        Rect first_cell;  // the visible part of cell (0, 0)
    };
    const Case cases[] = {
        {151, 32, 10, 1, {0, 0, 15, 32}},   // (151 - 150) / 2 truncates to 0
        {147, 32, 10, 1, {0, 0, 14, 32}},   // origin -1: first pixel column clipped
        {180, 40, 10, 1, {15, 4, 15, 32}},  // centred both ways
        {30, 20, 3, 1, {0, 0, 8, 20}},      // origin (-7, -6)
    };
    for (const auto& c : cases) {
        Raster raster = test_raster();
        Buffer b(c.width, c.height);
        std::vector<Cell> cells(std::size_t(c.cols * c.rows));
        cells[0] = {U'\u2588', kRed, kBlack};
        raster.draw_cells(b.px, c.width, c.height, cells, c.cols, c.rows, 1, 0, c.cols, 0, c.rows);
        b.expect({c.first_cell}, argb(kRed), kUntouched, "width " + std::to_string(c.width));
    }
}

TEST(DrawCells, GlyphBlendingOverTheCellBackground) {
    struct Case {
        Rgb fg, bg;
        std::uint8_t coverage;
        std::uint32_t want;
    };
    const Case cases[] = {
        {kWhite, kBlack, 128, argb({128, 128, 128})},
        {{10, 20, 30}, kBlack, 255, argb({10, 20, 30})},
        {kWhite, {0, 0, 100}, 128, argb({128, 128, 177})},
        {kWhite, kBlack, 0, kUntouched},  // the pixel already there stays
    };
    for (const auto& c : cases) {
        Raster raster = test_raster();
        // One pixel sitting on the baseline at the cell's left edge.
        raster.put_glyph(U'g', 1, CachedGlyph{0, 0, 1, 1, {c.coverage}});
        Buffer b(15, 32);
        const std::vector<Cell> cells = {{U'g', c.fg, c.bg}};
        raster.draw_cells(b.px, 15, 32, cells, 1, 1, 1, 0, 1, 0, 1);
        EXPECT_EQ(b.at(0, 24), c.want) << int(c.coverage);
        EXPECT_EQ(b.at(1, 24), c.bg == kBlack ? kUntouched : argb(c.bg));
    }
}

TEST(DrawCells, GlyphIsCutAtItsOwnCell) {
    Raster raster = test_raster();
    // 21 x 40 fully covered: reaches 3 pixels into each side neighbour and beyond the top and
    // the bottom of the cell.
    raster.put_glyph(U'W', 1,
                     CachedGlyph{-3, -10, 21, 40, std::vector<std::uint8_t>(21 * 40, 255)});
    for (int col : {0, 1, 2}) {
        Buffer b(45, 32);
        std::vector<Cell> cells(3);
        cells[std::size_t(col)] = {U'W', kWhite, kBlack};
        raster.draw_cells(b.px, 45, 32, cells, 3, 1, 1, 0, 3, 0, 1);
        b.expect({{15 * col, 0, 15, 32}}, argb(kWhite), kUntouched,
                 "column " + std::to_string(col));
    }
    // At scale 2 the glyph of scale 2 is used and placed by the doubled baseline.
    raster.put_glyph(U'W', 2, CachedGlyph{1, 2, 2, 3, std::vector<std::uint8_t>(6, 255)});
    Buffer b(30, 64);
    const std::vector<Cell> cells = {{U'W', kWhite, kBlack}};
    raster.draw_cells(b.px, 30, 64, cells, 1, 1, 2, 0, 1, 0, 1);
    b.expect({{1, 45, 2, 3}}, argb(kWhite), kUntouched, "scale 2");
}

struct Surface {
    std::vector<Cell> prev_cells;
    std::uint32_t prev_cols = 0;
    std::uint32_t prev_rows = 0;
    std::int32_t scale = 1;
};

TEST(RenderSurface, FullThenIncrementalDamage) {
    Raster raster = test_raster();
    const int cols = 80, rows = 24, w = 1200, h = 768;
    Buffer b(w, h);
    Surface surface;
    std::vector<Cell> cells(cols * rows);

    auto first = render_surface(raster, surface, b.bytes(), w, h, cells, cols, rows);
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.value(), (DamageRect{0, 0, 1200, 768}));
    EXPECT_EQ(surface.prev_cells, cells);
    EXPECT_EQ(surface.prev_cols, 80u);
    b.expect({{0, 0, w, h}}, argb(kBlack), 0, "cleared");

    // Unchanged cells: no damage, no pixel written.
    b.reset();
    auto same = render_surface(raster, surface, b.bytes(), w, h, cells, cols, rows);
    ASSERT_TRUE(same.ok());
    EXPECT_FALSE(same.value().has_value());
    b.expect({}, 0, kUntouched, "unchanged");

    struct Case {
        std::vector<std::pair<int, int>> changed;  // (column, row)
        DamageRect box;
    };
    const Case cases[] = {
        {{{0, 0}}, {0, 0, 15, 32}},
        {{{79, 23}}, {1185, 736, 15, 32}},
        {{{2, 3}, {5, 7}}, {30, 96, 60, 160}},
    };
    for (const auto& c : cases) {
        for (auto [col, row] : c.changed)
            cells[std::size_t(row * cols + col)] = {U'\u2588', kRed, kBlack};
        b.reset();
        auto r = render_surface(raster, surface, b.bytes(), w, h, cells, cols, rows);
        ASSERT_TRUE(r.ok());
        ASSERT_TRUE(r.value().has_value());
        EXPECT_EQ(*r.value(), c.box);
        // Only the changed cells are repainted, though the damage is their bounding box.
        std::vector<Rect> painted;
        for (auto [col, row] : c.changed) painted.push_back({col * 15, row * 32, 15, 32});
        b.expect(painted, argb(kRed), kUntouched, "changed cells");
        EXPECT_EQ(surface.prev_cells, cells);
        // Back to spaces on black: the same cells are cleared, and only they.
        cells.assign(cells.size(), Cell{});
        ASSERT_TRUE(render_surface(raster, surface, b.bytes(), w, h, cells, cols, rows).ok());
        b.expect(painted, argb(kBlack), kUntouched, "cleared cells");
    }

    // A new grid size repaints everything.
    std::vector<Cell> bigger(81 * 24);
    auto resized = render_surface(raster, surface, b.bytes(), w, h, bigger, 81, 24);
    ASSERT_TRUE(resized.ok());
    EXPECT_EQ(resized.value(), (DamageRect{0, 0, 1200, 768}));
    EXPECT_EQ(surface.prev_cols, 81u);
}

TEST(RenderSurface, RepaintedGlyphCellGetsItsBackgroundAndEveryBlend) {
    // Bitmaps holding every coverage (rows of more than one group of eight, plus a rest), inside
    // the 15 x 32 cell and reaching past it on every side, in colour pairs whose channels rise,
    // fall and span the whole range. The neighbour to the left keeps its pixels.
    const CachedGlyph placements[] = {{0, 0, 15, 18, {}}, {-3, -12, 21, 48, {}}};
    const auto channel = [](int f, int b, int a) { return (f * a + b * (255 - a)) / 255; };
    const std::pair<Rgb, Rgb> pairs[] = {
        {{250, 100, 0}, kBlack}, {{250, 100, 0}, {30, 200, 7}}, {kWhite, kBlack},
        {kBlack, kWhite},        {{255, 0, 255}, {0, 255, 1}},
    };
    for (CachedGlyph glyph : placements) {
        for (std::uint32_t i = 0; i < glyph.width * glyph.height; ++i)
            glyph.coverage.push_back(static_cast<std::uint8_t>(i < 256 ? i : i * 37 % 256));
        const int top = 25 - (glyph.ymin + int(glyph.height));  // the bitmap's top row
        for (const auto& [fg, bg] : pairs) {
            SCOPED_TRACE(testing::Message()
                         << "glyph at " << glyph.xmin << "," << glyph.ymin << " fg " << int(fg.r)
                         << "," << int(fg.g) << "," << int(fg.b) << " bg " << int(bg.r) << ","
                         << int(bg.g) << "," << int(bg.b));
            Raster raster = test_raster();
            raster.put_glyph(U'v', 1, glyph);
            Surface surface;
            Buffer b(30, 32);
            std::vector<Cell> cells(2, Cell{U'\u2588', kWhite, kBlack});
            ASSERT_TRUE(render_surface(raster, surface, b.bytes(), 30, 32, cells, 2, 1).ok());
            cells[1] = {U'v', fg, bg};
            ASSERT_TRUE(render_surface(raster, surface, b.bytes(), 30, 32, cells, 2, 1).ok());
            for (int y = 0; y < 32; ++y) {
                for (int x = 15; x < 30; ++x) {
                    const int k = y - top, l = x - 15 - glyph.xmin;  // bitmap row and column
                    std::uint32_t want = argb(bg);
                    if (k >= 0 && k < int(glyph.height) && l >= 0 && l < int(glyph.width)) {
                        const int a = glyph.coverage[std::size_t(k) * glyph.width + l];
                        want = argb({std::uint8_t(channel(fg.r, bg.r, a)),
                                     std::uint8_t(channel(fg.g, bg.g, a)),
                                     std::uint8_t(channel(fg.b, bg.b, a))});
                    }
                    ASSERT_EQ(b.at(x, y), want) << x << "," << y;
                }
            }
            for (int y = 0; y < 32; ++y)
                for (int x = 0; x < 15; ++x) ASSERT_EQ(b.at(x, y), argb(kWhite)) << x << "," << y;
        }
    }
}

TEST(RenderSurface, ChangedCellsPaintWhatAFullRepaintPaints) {
    // Runs of changed neighbours of every kind, single changed cells, cells that differ in a
    // colour they do not show (blanks, full blocks) or show (shades), blocks recoloured over
    // the same background, and a grid wider than the buffer, so that runs are cut at both
    // edges. One glyph reaches past its cell at both sides and the bottom, one past the top
    // and the bottom with a coverage that differs in every row.
    Raster raster = test_raster();
    raster.put_glyph(U'g', 1, CachedGlyph{-2, -3, 19, 9, std::vector<std::uint8_t>(19 * 9, 77)});
    std::vector<std::uint8_t> tall(3 * 40);
    for (std::size_t i = 0; i < tall.size(); ++i) tall[i] = static_cast<std::uint8_t>(i * 37 % 256);
    raster.put_glyph(U'i', 1, CachedGlyph{5, -10, 3, 40, tall});
    const std::vector<Cell> looks = {
        {U' ', kWhite, kBlack},         {U' ', kWhite, kRed},
        {U'g', {9, 99, 199}, kBlack},   {U'i', kWhite, {0, 60, 0}},
        {U'\u2592', kRed, kWhite},      {U'\u2588', {1, 2, 3}, kRed},
        {U'\u259A', kWhite, {5, 5, 5}}, {U'\u2584', kRed, kBlack},
        {U' ', kRed, kBlack},           {U'\0', {7, 7, 7}, kRed},
        {U'\u2588', {1, 2, 3}, kWhite}, {U'\u2588', kWhite, kRed},
        {U'\u2592', kWhite, kWhite},    {U'\u2592', kRed, kBlack},
        {U'\u259A', kRed, {5, 5, 5}},   {U'\u2584', kWhite, kBlack},
        {U'\u2584', {9, 9, 9}, kBlack},
    };
    const int cols = 9, rows = 2, w = 120, h = 70;
    std::mt19937 rng(3);
    std::vector<Cell> cells(cols * rows);
    Surface surface;
    Buffer b(w, h);
    for (int frame = 0; frame < 60; ++frame) {
        for (Cell& c : cells)
            if (rng() % 3 == 0) c = looks[rng() % looks.size()];
        ASSERT_TRUE(render_surface(raster, surface, b.bytes(), w, h, cells, cols, rows).ok());
        Surface fresh;
        Buffer full(w, h);
        ASSERT_TRUE(render_surface(raster, fresh, full.bytes(), w, h, cells, cols, rows).ok());
        ASSERT_EQ(b.px, full.px) << "frame " << frame;
    }
}

TEST(RenderSurface, LongRunsAndFullRepaintsPaintWhatEachCellPaintsAlone) {
    // Whole rows and long runs of changed neighbours, as well as full repaints, are painted a
    // tile at a time; whatever the clipping, the pixels must be those of painting every cell
    // on its own over black. Glyphs reach past their cells.
    Raster raster = test_raster();
    for (std::uint32_t s : {1u, 2u}) {
        raster.put_glyph(U'g', s,
                         CachedGlyph{-2, -3, 17 * s + 2, 9 * s,
                                     std::vector<std::uint8_t>((17 * s + 2) * 9 * s, 77)});
        raster.put_glyph(U'i', s,
                         CachedGlyph{5, 0, 3, 20 * s, std::vector<std::uint8_t>(60 * s, 255)});
    }
    const std::vector<Cell> looks = {
        {U' ', kWhite, kBlack},         {U' ', kWhite, kRed},      {U'g', {9, 99, 199}, kBlack},
        {U'i', kWhite, {0, 60, 0}},     {U'\u2592', kRed, kWhite}, {U'\u2588', {1, 2, 3}, kRed},
        {U'\u259A', kWhite, {5, 5, 5}}, {U'\u2584', kRed, kBlack}, {U'g', kRed, {40, 0, 0}},
    };
    struct Case {
        int width, height, scale;
    };
    const Case cases[] = {
        {640, 150, 1},   // the 600 x 128 grid inside the buffer
        {560, 150, 1},   // cut at the left and the right
        {640, 100, 1},   // cut at the top and the bottom
        {531, 90, 1},    // cut on every side
        {1250, 270, 2},  // scale 2
    };
    const int cols = 40, rows = 4;
    for (const Case& c : cases) {
        std::mt19937 rng(7);
        std::vector<Cell> cells(cols * rows);
        Surface surface;
        surface.scale = c.scale;
        Buffer b(c.width, c.height);
        for (int frame = 0; frame < 24; ++frame) {
            for (int r = 0; r < rows; ++r) {
                Cell* row = cells.data() + r * cols;
                switch (rng() % 5) {
                    case 0:  // unchanged
                        break;
                    case 1:  // scattered cells
                        for (int k = 0; k < cols; ++k)
                            if (rng() % 4 == 0) row[k] = looks[rng() % looks.size()];
                        break;
                    case 2: {  // a run of 8 to 39 mixed cells
                        const int start = int(rng() % 20), length = 8 + int(rng() % 32);
                        for (int k = start; k < std::min(cols, start + length); ++k)
                            row[k] = looks[rng() % looks.size()];
                        break;
                    }
                    case 3:  // the whole row in one look
                        std::fill(row, row + cols, looks[rng() % looks.size()]);
                        break;
                    default: {  // 2 to 39 blanks, shades and blocks, each in its own colours
                        const int start = int(rng() % 38), length = 2 + int(rng() % 38);
                        const char32_t fills[] = {U' ',      U'\u2588', U'\u2593', U'\u259A',
                                                  U'\u2584', U'\u258C', U'\u2581', U'\u259F',
                                                  U'\u2580', U'\u2594'};
                        for (int k = start; k < std::min(cols, start + length); ++k) {
                            const auto v = static_cast<std::uint8_t>(rng());
                            row[k] = {fills[rng() % 10], {v, 7, 9}, {3, v, 5}};
                        }
                    }
                }
            }
            ASSERT_TRUE(
                render_surface(raster, surface, b.bytes(), c.width, c.height, cells, cols, rows)
                    .ok());
            Buffer alone(c.width, c.height);
            fill_rect(alone.px, c.width, c.height, 0, 0, c.width, c.height, kBlack);
            raster.draw_cells(alone.px, c.width, c.height, cells, cols, rows, c.scale, 0, cols, 0,
                              rows);
            ASSERT_EQ(b.px, alone.px) << c.width << "x" << c.height << " frame " << frame;
            Surface fresh;
            fresh.scale = c.scale;
            Buffer full(c.width, c.height);
            ASSERT_TRUE(
                render_surface(raster, fresh, full.bytes(), c.width, c.height, cells, cols, rows)
                    .ok());
            ASSERT_EQ(full.px, alone.px) << c.width << "x" << c.height << " frame " << frame;
        }
    }
}

TEST(RenderSurface, ChangedCellWritesWhatPaintingItWholeWrites) {
    // A changed cell writes only where it differs from what its box shows; every pixel must
    // still be what painting the new cell whole over the old pixels gives. Each pair is
    // painted as one cell at the grid's top left corner and in its bottom row, and as that
    // whole row (a run streamed row by row), at scales 1 and 2, with the grid cut at the
    // buffer's edges.
    Raster raster = test_raster();
    for (std::uint32_t s : {1u, 2u}) {
        raster.put_glyph(U'g', s,
                         CachedGlyph{-2, -3, 17 * s + 2, 9 * s,
                                     std::vector<std::uint8_t>((17 * s + 2) * 9 * s, 77)});
        // Taller and above the baseline: its rows and g's overlap only in part.
        raster.put_glyph(U'i', s,
                         CachedGlyph{5, 2, 3 * s, 14 * s,
                                     std::vector<std::uint8_t>(3 * s * 14 * s, 200)});
    }
    const Rgb blue{10, 20, 200}, grey{90, 90, 90};
    struct Pair {
        Cell was, now;
        const char* what;
    };
    const Pair pairs[] = {
        {{U'\u2582', kRed, kBlack}, {U'\u2584', kRed, kBlack}, "grown, same colours"},
        {{U'\u258C', kRed, grey}, {U'\u258E', kRed, grey}, "shrunk, same colours"},
        {{U'\u2599', kRed, kBlack}, {U'\u259F', kRed, kBlack}, "quadrants, same colours"},
        {{U'\u2582', kRed, kBlack}, {U'\u2581', blue, kBlack}, "shrunk, other fg"},
        {{U'\u258D', kRed, kBlack}, {U'\u258B', blue, kBlack}, "grown, other fg"},
        {{U'\u2584', kRed, kBlack}, {U'\u2584', blue, kBlack}, "same block, other fg"},
        {{U'\u2584', kRed, kBlack}, {U'\u2584', kRed, grey}, "same block, other bg"},
        {{U'\u2580', kRed, blue}, {U'\u2590', blue, kRed}, "colours swapped"},
        {{U' ', kWhite, kBlack}, {U'\u2582', kRed, kBlack}, "from a blank"},
        {{U'\u258F', kRed, kBlack}, {U' ', kRed, kBlack}, "to a blank"},
        {{U'\u2596', kRed, kBlack}, {U' ', kRed, grey}, "to a blank of another bg"},
        {{U'\u2592', kRed, blue}, {U'\u2584', kRed, blue}, "from a shade"},
        {{U'\u2584', kWhite, kBlack}, {U'\u2593', kWhite, kBlack}, "to a shade"},
        {{U'\u2588', kRed, kBlack}, {U'\u2590', kRed, kBlack}, "from the full block"},
        {{U'\u2581', kRed, kBlack}, {U'g', kRed, kBlack}, "to a glyph"},
        {{U'g', kWhite, kBlack}, {U'\u2594', kWhite, kBlack}, "from a glyph"},
        {{U'g', kWhite, kBlack}, {U'g', kRed, kBlack}, "glyph, other fg"},
        {{U'g', kWhite, kBlack}, {U' ', kWhite, kBlack}, "glyph to a blank"},
        {{U'g', kWhite, kBlack}, {U'i', kWhite, kBlack}, "glyph for another"},
        {{U'i', kRed, grey}, {U'g', blue, grey}, "glyph for another, on a background"},
        {{U'g', kWhite, kBlack}, {U'g', kWhite, grey}, "glyph, other bg"},
    };
    struct Size {
        int width, height, scale;
    };
    // The 12 x 2 grid is 180 x 64 pixels at scale 1, 360 x 128 at scale 2.
    const Size sizes[] = {{180, 64, 1}, {168, 56, 1}, {340, 120, 2}};
    const int cols = 12, rows = 2;
    for (const Size& size : sizes) {
        for (const Pair& pair : pairs) {
            for (const auto& [first, end] :
                 {std::pair{0, 1}, std::pair{17, 18}, std::pair{12, 24}}) {
                std::vector<Cell> cells(cols * rows, Cell{U'\u2586', kWhite, blue});
                for (int c = first; c < end; ++c) cells[std::size_t(c)] = pair.was;
                Surface surface;
                surface.scale = size.scale;
                Buffer b(size.width, size.height);
                ASSERT_TRUE(render_surface(raster, surface, b.bytes(), size.width, size.height,
                                           cells, cols, rows)
                                .ok());
                for (int c = first; c < end; ++c) cells[std::size_t(c)] = pair.now;
                ASSERT_TRUE(render_surface(raster, surface, b.bytes(), size.width, size.height,
                                           cells, cols, rows)
                                .ok());
                Surface fresh;
                fresh.scale = size.scale;
                Buffer whole(size.width, size.height);
                ASSERT_TRUE(render_surface(raster, fresh, whole.bytes(), size.width, size.height,
                                           cells, cols, rows)
                                .ok());
                for (int y = 0; y < size.height; ++y) {
                    for (int x = 0; x < size.width; ++x) {
                        ASSERT_EQ(b.at(x, y), whole.at(x, y))
                            << pair.what << ", cells " << first << ".." << end << " of "
                            << size.width << "x" << size.height << " at scale " << size.scale
                            << ": pixel " << x << "," << y;
                    }
                }
            }
        }
    }
}

TEST(RenderSurface, ChangeOutsideTheBufferIsFoundAgain) {
    Raster raster = test_raster();
    Surface surface;
    // Four columns of 15 in a 30-pixel buffer: columns 0 and 3 lie wholly outside.
    Buffer b(30, 32);
    std::vector<Cell> cells(4);
    ASSERT_TRUE(render_surface(raster, surface, b.bytes(), 30, 32, cells, 4, 1).ok());
    cells[3] = {U'x', kWhite, kRed};
    for (int pass = 0; pass < 2; ++pass) {
        b.reset();
        auto r = render_surface(raster, surface, b.bytes(), 30, 32, cells, 4, 1);
        ASSERT_TRUE(r.ok());
        EXPECT_FALSE(r.value().has_value());
        EXPECT_EQ(surface.prev_cells[3], Cell{});
        b.expect({}, 0, kUntouched, "outside");
    }
}

TEST(RenderSurface, SizeErrorsLeaveEverythingAsItWas) {
    Raster raster = test_raster();
    std::vector<Cell> cells(4, Cell{U'\u2588', kRed, kBlack});
    struct Case {
        std::size_t buffer_pixels, cell_count, prev_count;
        std::uint32_t prev_cols;
    };
    const Case cases[] = {
        {59, 4, 0, 0},  // full path, buffer short by a pixel
        {60, 3, 0, 0},  // full path, too few cells
        {59, 4, 4, 4},  // incremental path
    };
    for (const auto& c : cases) {
        Surface surface{std::vector<Cell>(c.prev_count), c.prev_cols, c.prev_cols ? 1u : 0u, 1};
        Buffer b(int(c.buffer_pixels), 1);
        auto r = render_surface(raster, surface, b.bytes(), 60, 1,
                                std::span<const Cell>(cells).first(c.cell_count), 4, 1);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), "raster target is smaller than the frame");
        EXPECT_EQ(surface.prev_cells.size(), c.prev_count);
        b.expect({}, 0, kUntouched, "error");
    }
    Buffer b(60, 32);
    std::vector<Cell> short_prev(3);
    auto r = raster.redraw_changed(b.bytes(), 60, 32, cells, short_prev, 4, 1, 1);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "previous cell buffer is smaller than the frame");
}

TEST(RenderSurfaceDeathTest, NegativeBufferSizeIsABrokenInvariant) {
    Raster raster = test_raster();
    Surface surface;
    std::vector<Cell> cells(1);
    std::vector<std::uint8_t> none;
    EXPECT_EXIT((void)render_surface(raster, surface, none, -5, 10, cells, 1, 1),
                testing::ExitedWithCode(101), "min > max. min = 0, max = -5");
}

}  // namespace
}  // namespace ssaver
