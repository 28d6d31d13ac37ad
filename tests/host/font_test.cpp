/*
 * Follows a font from its raw numbers to pixels: the arithmetic that turns font units into a cell
 * size, then loading an installed file, drawing cells, filling the glyph cache and reporting a
 * failed load. Each test that draws loads its own Raster, so its cache starts empty and the counts
 * don't depend on test order. These tests need the font at the fixed path and a second installed
 * font for the symbols it lacks.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "raster/paint.hpp"
#include "raster/raster.hpp"

namespace ssaver {
namespace {

// The pixel sizes expected below hold for this font alone; pointing to another file means new
// numbers.
const std::string kFont = "/usr/share/fonts/truetype/jetbrains-mono/JetBrainsMono-Regular.ttf";

TEST(CellMetrics, FromFontUnits) {
    struct Case {
        float upem;
        // desc is negative below the baseline, so the height is asc - desc + gap: 1020 + 300 + 0
        // units in the first row.
        std::int16_t asc, desc, gap;
        float advance;
        CellMetrics want;
    };
    const Case cases[] = {
        {1000, 1020, -300, 0, 600, {14, 32, 25}},  // 14.4, 31.68, 24.48
        {48, 40, -9, 0, 29, {15, 25, 20}},         // 14.5 rounds away from zero; 24.5 up
        {1000, 800, -200, 100, 10, {1, 27, 20}},   // an advance under half a pixel
        {24, -10, -10, 0, 0, {1, 1, -10}},         // odd font: sizes floor at 1, baseline not
    };
    for (const auto& c : cases) {
        const CellMetrics m = measure_cell_metrics(c.upem, c.asc, c.desc, c.gap, c.advance);
        EXPECT_EQ(m.cell_width, c.want.cell_width) << c.upem << " " << c.advance;
        EXPECT_EQ(m.cell_height, c.want.cell_height) << c.upem << " " << c.asc;
        EXPECT_EQ(m.baseline, c.want.baseline) << c.upem << " " << c.asc;
    }
}

TEST(RasterLoad, JetBrainsMonoMetricsAndGlyphScales) {
    auto loaded = Raster::load_file(kFont);
    ASSERT_TRUE(loaded.ok()) << loaded.error().full();
    Raster& raster = loaded.value();
    EXPECT_EQ(raster.cell_width, 14);
    EXPECT_EQ(raster.cell_height, 32);
    EXPECT_EQ(raster.baseline, 25);
    // Loading alone caches nothing; glyphs enter when they are first needed.
    EXPECT_EQ(raster.cached_glyph_count(), 0u);

    // At scale 2 a cell is 28 x 64 pixels: a full block fills exactly such a buffer.
    std::vector<std::uint32_t> px(28 * 64, 0);
    const std::vector<Cell> block = {{U'\u2588', {255, 255, 255}, {0, 0, 0}}};
    // One column and one row at scale 2, then the column range 0 to 1 and the row range 0 to 1,
    // both without their end.
    raster.draw_cells(px, 28, 64, block, 1, 1, 2, 0, 1, 0, 1);
    EXPECT_EQ(std::count(px.begin(), px.end(), 0xFFFFFFFFu), 28 * 64);

    // Glyphs at scale 2 are rasterized at twice the size.
    const CachedGlyph m1 = raster.glyph(U'M', 1);
    const CachedGlyph m2 = raster.glyph(U'M', 2);
    // Without this bound an empty glyph would pass the size comparisons, as 0 is near 2 * 0.
    ASSERT_GT(m1.height, 10u);
    // The outline doubles exactly, but its box is cut to whole pixels at both scales, hence the
    // tolerance.
    EXPECT_NEAR(m2.height, 2.0 * m1.height, 2.0);
    EXPECT_NEAR(m2.width, 2.0 * m1.width, 2.0);
    EXPECT_EQ(m1.coverage.size(), std::size_t{m1.width} * m1.height);
    EXPECT_EQ(*std::max_element(m1.coverage.begin(), m1.coverage.end()), 255);
    // The cap height sits on the baseline inside the cell.
    EXPECT_EQ(m1.ymin, 0);
    // ymin counts upwards from the baseline, so the sum is the glyph's top edge, and the cell has
    // only `baseline` rows above that line.
    EXPECT_LE(m1.ymin + static_cast<int>(m1.height), raster.baseline);
}

TEST(RasterLoad, OnlyGlyphCellsEnterTheCache) {
    auto loaded = Raster::load_file(kFont);
    ASSERT_TRUE(loaded.ok());
    Raster& raster = loaded.value();
    std::vector<Cell> cells = {{U' '}, {U'\0'}, {U'\u2588'}, {U'\u2592'}, {U'A'}, {U'A'}};
    for (std::int32_t scale : {1, 2}) {
        // Sized for scale 2, which needs four times the pixels; the pass at scale 1 uses the first
        // quarter.
        std::vector<std::uint32_t> px(std::size_t(6 * 14 * 32) * 4);
        raster.draw_cells(px, 6 * 14 * scale, 32 * scale, cells, 6, 1, scale, 0, 6, 0, 1);
    }
    // The key is character and scale: the two A cells share an entry, and the second pass adds one
    // more.
    EXPECT_EQ(raster.cached_glyph_count(), 2u);
    EXPECT_TRUE(raster.is_cached(U'A', 1));
    EXPECT_TRUE(raster.is_cached(U'A', 2));
}

TEST(RasterLoad, MissingGlyphsComeFromAnInstalledFontAndFitTheCell) {
    auto loaded = Raster::load_file(kFont);
    ASSERT_TRUE(loaded.ok());
    Raster& raster = loaded.value();
    // No font maps the unassigned U+0378 and U+0379: both are the font's missing-glyph box.
    const CachedGlyph box = raster.glyph(U'\u0378', 1);
    // glyph() still returns a picture for a character that covers() denies, so a caller has to ask
    // covers() to tell them apart.
    EXPECT_FALSE(raster.covers(U'\u0378'));
    EXPECT_EQ(raster.glyph(U'\u0379', 1).coverage, box.coverage);
    ASSERT_GT(box.width, 0u);

    // The monospace font has no half-width katakana; another installed font draws them.
    for (const char32_t ch : {U'\uFF71', U'\uFF9D', U'\u25C9'}) {
        ASSERT_TRUE(raster.covers(ch)) << std::hex << std::uint32_t(ch);
        for (const std::int32_t s : {1, 2}) {
            const CachedGlyph g = raster.glyph(ch, std::uint32_t(s));
            EXPECT_GT(g.width, 0u);
            // Compared at the same scale, because the box itself differs between scales.
            EXPECT_NE(g.coverage, raster.glyph(U'\u0378', std::uint32_t(s)).coverage);
            // Inside the cell: nothing of it is clipped.
            EXPECT_GE(g.xmin, 0) << s;
            EXPECT_LE(g.xmin + std::int32_t(g.width), raster.cell_width * s) << s;
            // With baseline 25 and height 32 the lowest edge is -7 at scale 1 and -14 at scale 2.
            EXPECT_GE(g.ymin, (raster.baseline - raster.cell_height) * s) << s;
            EXPECT_LE(g.ymin + std::int32_t(g.height), raster.baseline * s) << s;
        }
    }
}

TEST(RasterLoad, ErrorsNameTheFile) {
    const auto dir =
        std::filesystem::temp_directory_path() / ("raster_font_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string text_file = (dir / "notes.ttf").string();
    std::ofstream(text_file) << "just some text, not a font\n";
    std::ifstream real(kFont, std::ios::binary);
    // The first 200 bytes keep the font's valid signature, so parsing gets past the check that
    // stops the text file and fails on a later read.
    std::string head(200, '\0');
    real.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::string cut_file = (dir / "cut.ttf").string();
    std::ofstream(cut_file, std::ios::binary) << head;

    // An empty cause means that the error chain holds the message alone.
    struct Case {
        std::string path;
        std::string message;
        std::string cause;
    };
    const Case cases[] = {
        {"/nonexistent/font.ttf", "cannot read monospace font /nonexistent/font.ttf",
         "No such file or directory"},
        {dir.string(), "cannot read monospace font " + dir.string(), "Is a directory"},
        {text_file,
         "cannot parse monospace font " + text_file +
             ": Face data must start with 0x00010000, 0x74727565, 0x4F54544F or 0x74746366.",
         ""},
        {cut_file,
         "cannot parse monospace font " + cut_file + ": An attempt to read out of bounds detected.",
         ""},
    };
    for (const auto& c : cases) {
        auto r = Raster::load_file(c.path);
        ASSERT_FALSE(r.ok()) << c.path;
        const auto& chain = r.error().chain();
        EXPECT_EQ(chain[0], c.message);
        if (c.cause.empty()) {
            EXPECT_EQ(chain.size(), 1u) << r.error().full();
        } else {
            ASSERT_EQ(chain.size(), 2u);
            EXPECT_EQ(chain[1], c.cause);
        }
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ssaver
