#include "raster/paint.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "utils/invariant.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Fills n words with 16-byte stores (SSE2 is part of every x86-64, so no target flag is
// needed); a row's last words are stored by one more store that overlaps the one before (a
// cell's row is only 14 words wide at the standard size).
inline void fill_words(std::uint32_t* p, std::size_t n, std::uint32_t value) {
#if defined(__SSE2__)
    if (n >= 4) {
        const __m128i v = _mm_set1_epi32(static_cast<int>(value));
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), v);
        if (i < n) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + n - 4), v);
        return;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) p[i] = value;
}

// Copies n < 16 words: a loop here would be made a call to memcpy, which costs more than
// the copy of a row's few words.
inline void copy_few_words(std::uint32_t* p, const std::uint32_t* from, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 4) {
        const auto put = [p, from](std::size_t i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
        };
        put(0);
        put(std::min<std::size_t>(4, n - 4));
        put(std::min<std::size_t>(8, n - 4));
        put(n - 4);
        return;
    }
#endif
    if (n > 0) p[0] = from[0];
    if (n > 1) p[1] = from[1];
    if (n > 2) p[2] = from[2];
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

// Asks for the lines of a box of pixels (a cell's, or part of one) before it is painted in
// place. Its rows lie a buffer row apart, too far for the hardware to fetch ahead, and the
// buffer is far larger than the caches: painted row by row, each row's stores waited for its
// lines in turn.
void prefetch_box(std::uint32_t* pixels, std::int32_t width, std::int32_t height, std::int64_t x,
                  std::int64_t y, std::int64_t w, std::int64_t h) {
    const std::int64_t x0 = clamp_to(x, width), x1 = clamp_to(x + w, width);
    const std::int64_t y0 = clamp_to(y, height), y1 = clamp_to(y + h, height);
    if (x0 >= x1) return;
    for (std::int64_t row = y0; row < y1; ++row) {
        std::uint32_t* p = pixels + row * width;
        __builtin_prefetch(p + x0, 1);
        __builtin_prefetch(p + x1 - 1, 1);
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

// Cells up to this many pixels wide paint a block and its background in one pass.
constexpr std::int64_t kMaxBlockRow = 256;

#if defined(__SSE2__)
// Stores one row of n words, 4 <= n <= 16, into many pixel rows: the row is held in four
// registers, stored at words 0, 4, 8 and n - 4 (overlapping where n is smaller).
class ShortRow {
  public:
    ShortRow(const std::uint32_t* from, std::size_t n)
        : at1_(std::min<std::size_t>(4, n - 4)),
          at2_(std::min<std::size_t>(8, n - 4)),
          at3_(n - 4) {
        v0_ = load(from);
        v1_ = load(from + at1_);
        v2_ = load(from + at2_);
        v3_ = load(from + at3_);
    }
    void store(std::uint32_t* p) const {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v0_);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at1_), v1_);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at2_), v2_);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + at3_), v3_);
    }

  private:
    static __m128i load(const std::uint32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
    std::size_t at1_, at2_, at3_;
    __m128i v0_, v1_, v2_, v3_;
};
#endif

// Stores the row of n words at `src` into the pixel rows [from, to) at `out`, `width` apart.
void store_row(std::uint32_t* out, std::int32_t width, const std::uint32_t* src, std::size_t n,
               std::int64_t from, std::int64_t to) {
#if defined(__SSE2__)
    if (n >= 4 && n <= 16) {
        const ShortRow short_row(src, n);
        for (std::int64_t py = from; py < to; ++py, out += width) short_row.store(out);
        return;
    }
#endif
    for (std::int64_t py = from; py < to; ++py, out += width) {
        if (n < 16) {
            copy_few_words(out, src, n);
        } else {
            std::memcpy(out, src, n * 4);
        }
    }
}

// A block over its background with each pixel written once: the cell's rows fall into bands
// that the same rectangles cross, and each band's row is made once and stored into its rows.
// Returns false, painting nothing, for a cell too wide for the row kept on the stack.
bool draw_block(std::uint32_t* pixels, std::int32_t width, std::int32_t height, const Block& block,
                std::int64_t x, std::int64_t y, std::int64_t cw, std::int64_t ch, std::uint32_t fg,
                std::uint32_t bg) {
    if (cw > kMaxBlockRow) return false;
    const std::int64_t bx0 = std::max<std::int64_t>(x, 0),
                       bx1 = std::min<std::int64_t>(x + cw, width);
    const std::int64_t by0 = std::max<std::int64_t>(y, 0),
                       by1 = std::min<std::int64_t>(y + ch, height);
    if (bx0 >= bx1 || by0 >= by1) return true;
    std::array<std::int64_t, 3> left{}, right{}, top{}, bottom{};
    // Band edges, relative to the cell's top: each rectangle's top and bottom, and the end.
    std::array<std::int64_t, 7> edges{};
    std::size_t edge_count = 0;
    for (std::uint8_t i = 0; i < block.count; ++i) {
        const Eighths& e = block.rects[i];
        left[i] = e.x0 * cw / 8;
        right[i] = e.x1 * cw / 8;
        top[i] = e.y0 * ch / 8;
        bottom[i] = e.y1 * ch / 8;
        edges[edge_count++] = top[i];
        edges[edge_count++] = bottom[i];
    }
    edges[edge_count++] = ch;
    std::sort(edges.begin(), edges.begin() + std::ptrdiff_t(edge_count));
    std::uint32_t row[kMaxBlockRow];
    const std::size_t n = std::size_t(bx1 - bx0);
    std::int64_t band_top = 0;
    for (std::size_t b = 0; b < edge_count; ++b) {
        const std::int64_t band_end = edges[b];
        const std::int64_t from = std::max(y + band_top, by0), to = std::min(y + band_end, by1);
        const std::int64_t k = band_top;
        band_top = band_end;
        if (from >= to) continue;
        unsigned crossing = 0;
        for (std::uint8_t i = 0; i < block.count; ++i)
            crossing |= unsigned(k >= top[i] && k < bottom[i]) << i;
        std::uint32_t* out = pixels + from * width + bx0;
        if (crossing == 0) {
            for (std::int64_t py = from; py < to; ++py, out += width) fill_words(out, n, bg);
            continue;
        }
        std::fill_n(row, cw, bg);
        for (std::uint8_t i = 0; i < block.count; ++i)
            if (crossing >> i & 1) std::fill(row + left[i], row + right[i], fg);
        store_row(out, width, row + (bx0 - x), n, from, to);
    }
    return true;
}

Rgb shade(Rgb fg, Rgb bg, unsigned k) {
    const auto mix = [k](unsigned f, unsigned b) {
        return static_cast<std::uint8_t>((f * k + b * (4 - k)) / 4);
    };
    return {mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b)};
}

bool is_blank(char32_t code) {
    return code == U' ' || code == U'\0';
}

// The block elements, painted as rectangles (kBlocks).
bool is_block(char32_t code) {
    return code >= 0x2580 && code <= 0x259F;
}

// argb of the cell's colour at byte `at` (its fg or bg), from one load: the word that ends with
// the colour's three bytes, byte-swapped, has them where argb puts them (its top byte, not of
// the colour, is overwritten by the alpha).
template <std::size_t at>
std::uint32_t colour_at(const Cell& cell) {
    static_assert(at >= 1 && at + 3 <= sizeof(Cell));
    std::uint32_t word;
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&cell) + at - 1, 4);
    return 0xFF000000u | __builtin_bswap32(word);
}

// The one colour a cell paints over its whole box, for the cells that paint just one: a blank
// its background, the full block its foreground, a shade their blend. 0 (no opaque colour)
// for the others.
std::uint32_t solid_color(const Cell& cell) {
    const char32_t code = cell.ch;
    if (is_blank(code)) return colour_at<offsetof(Cell, bg)>(cell);
    if (code == 0x2588) return colour_at<offsetof(Cell, fg)>(cell);
    if (code >= 0x2591 && code <= 0x2593)
        return argb(shade(cell.fg, cell.bg, static_cast<unsigned>(code - 0x2590)));
    return 0;
}

// A block's rectangles as an 8 x 8 board of eighths of its cell: bit 8 r + c is the eighth in
// row r (from the top) and column c (from the left).
constexpr std::uint64_t board_of(const Block& block) {
    std::uint64_t board = 0;
    for (std::uint8_t i = 0; i < block.count; ++i) {
        const Eighths& e = block.rects[i];
        for (int r = e.y0; r < e.y1; ++r)
            for (int c = e.x0; c < e.x1; ++c) board |= std::uint64_t{1} << (8 * r + c);
    }
    return board;
}

constexpr std::array<std::uint64_t, 32> kBoards = [] {
    std::array<std::uint64_t, 32> boards{};
    for (std::size_t i = 0; i < boards.size(); ++i) boards[i] = board_of(kBlocks[i]);
    return boards;
}();

// How a cell paints its box: `fg` on the eighths of `board`, `bg` on the others (a blank, a
// shade and the full block paint one colour, `bg`, and have no board), except in the rows
// [blend_top, blend_end) of a glyph's bitmap, which are blended.
struct Look {
    std::uint64_t board = 0;
    std::uint32_t fg = 0, bg = 0;
    std::int64_t blend_top = 0, blend_end = 0;
};

// `solid` is the cell's solid_color.
bool is_glyph(const Cell& cell, std::uint32_t solid) {
    return solid == 0 && !is_block(cell.ch);
}

// `solid` is the cell's solid_color; a glyph's blended rows are `blended`.
Look look_of(const Cell& cell, std::uint32_t solid, std::pair<std::int64_t, std::int64_t> blended) {
    if (solid) return {0, 0, solid, 0, 0};
    const std::uint32_t fg = argb(cell.fg), bg = argb(cell.bg);
    if (is_block(cell.ch)) return {kBoards[cell.ch - 0x2580], fg, bg, 0, 0};
    return {0, fg, bg, blended.first, blended.second};
}

// The eighths of the box in which `now` paints another colour than `was` (the blended rows
// aside).
std::uint64_t differing_eighths(const Look& was, const Look& now) {
    const auto when = [](bool differ) { return differ ? ~std::uint64_t{0} : 0; };
    const std::uint64_t a = was.board, b = now.board;
    return (a & b & when(was.fg != now.fg)) | (a & ~b & when(was.fg != now.bg)) |
           (~a & b & when(was.bg != now.fg)) | (~a & ~b & when(was.bg != now.bg));
}

// The first of the cells [from, end) whose bytes differ between a and b, or end. Whole blocks
// of bytes are compared at a time, since most cells of a frame are those the buffer shows
// already; a cell found may still equal its old self in all that operator== compares (its
// padding).
std::size_t next_difference(const Cell* a, const Cell* b, std::size_t from, std::size_t end) {
#if defined(__SSE2__)
    const auto* pa = reinterpret_cast<const unsigned char*>(a);
    const auto* pb = reinterpret_cast<const unsigned char*>(b);
    std::size_t byte = from * sizeof(Cell);
    const std::size_t end_byte = end * sizeof(Cell);
    const auto equal = [pa, pb](std::size_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pa + at)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(pb + at)));
    };
    // A difference close by (changed cells come in runs) is found in the first sixteen bytes;
    // long stretches of equal cells are passed over a cache line at a time, the rest sixteen
    // bytes at a time.
    if (byte + 16 <= end_byte) {
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(equal(byte)));
        if (same != 0xFFFF) return (byte + std::size_t(__builtin_ctz(~same))) / sizeof(Cell);
        byte += 16;
    }
    for (; byte + 64 <= end_byte; byte += 64) {
        const __m128i e0 = equal(byte), e1 = equal(byte + 16), e2 = equal(byte + 32),
                      e3 = equal(byte + 48);
        if (_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(e0, e1), _mm_and_si128(e2, e3))) ==
            0xFFFF)
            continue;
        const auto mask = [](__m128i e) {
            return std::uint64_t(static_cast<unsigned>(_mm_movemask_epi8(e)));
        };
        const std::uint64_t same = mask(e0) | mask(e1) << 16 | mask(e2) << 32 | mask(e3) << 48;
        return (byte + std::size_t(__builtin_ctzll(~same))) / sizeof(Cell);
    }
    for (; byte + 16 <= end_byte; byte += 16) {
        const auto same = static_cast<unsigned>(_mm_movemask_epi8(equal(byte)));
        if (same != 0xFFFF) return (byte + std::size_t(__builtin_ctz(~same))) / sizeof(Cell);
    }
    from = byte / sizeof(Cell);
#endif
    while (from < end && a[from] == b[from]) ++from;
    return from;
}

// A block's rectangle in the pixels of a cw x ch cell: left, top, width, height from its top
// left corner.
std::array<std::int64_t, 4> ink_rect(const Eighths& e, std::int64_t cw, std::int64_t ch) {
    const std::int64_t left = e.x0 * cw / 8, top = e.y0 * ch / 8;
    return {left, top, e.x1 * cw / 8 - left, e.y1 * ch / 8 - top};
}

// The lines of a block's rectangles, asked for before it is recoloured in place.
void prefetch_ink(std::uint32_t* pixels, std::int32_t width, std::int32_t height, const Cell& cell,
                  std::int64_t x, std::int64_t y, std::int64_t cw, std::int64_t ch) {
    const Block& block = kBlocks[cell.ch - 0x2580];
    for (std::uint8_t i = 0; i < block.count; ++i) {
        const auto [left, top, w, h] = ink_rect(block.rects[i], cw, ch);
        prefetch_box(pixels, width, height, x + left, y + top, w, h);
    }
}

}  // namespace

std::pair<std::size_t, std::size_t> next_differing_run(const Cell* a, const Cell* b,
                                                       std::size_t from, std::size_t end) {
    for (std::size_t at = next_difference(a, b, from, end); at < end;
         at = next_difference(a, b, at + 1, end)) {
        if (a[at] == b[at]) continue;
        std::size_t last = at + 1;
        while (last < end && !(a[last] == b[last])) ++last;
        return {at, last};
    }
    return {end, end};
}

void fill_rect(std::span<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
               std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Rgb colour) {
    if (width < 0) min_above_max(width);
    if (height < 0) min_above_max(height);
    if (pixels.size() < pixel_count(width, height)) {
        rilk::invariant_stop("fill_rect: pixel buffer smaller than its size");
    }
    fill(pixels.data(), width, height, x, y, w, h, argb(colour));
}

namespace {

// The blend of a glyph pixel: each channel (fg x a + bg x (255 - a)) / 255. Every sum is at
// most 255 x 255 and fits 16 bits, and (x + 1 + (x >> 8)) >> 8 equals x / 255 over that
// range. A coverage of 0 gives the background exactly, 255 the foreground.
struct Blend {
    std::array<std::uint16_t, 3> fg, bg;  // red, green, blue
    Blend(Rgb f, Rgb b) : fg{f.r, f.g, f.b}, bg{b.r, b.g, b.b} {}
    std::uint32_t operator()(std::uint32_t a) const {
        std::uint32_t out = 0xFF000000u;
        for (int k = 0; k < 3; ++k) {
            const std::uint32_t x = fg[std::size_t(k)] * a + bg[std::size_t(k)] * (255 - a);
            out |= ((x + 1 + (x >> 8)) >> 8) << (16 - 8 * k);
        }
        return out;
    }
};

#if defined(__SSE2__)
// Eight pixels at once in 16-bit lanes, one register per channel (SSE2 is part of every
// x86-64, so no target flag is needed).
class Blend8 {
  public:
    // A channel's sum fg x a + bg x (255 - a) is bg x 255 + (fg - bg) x a: one product a lane.
    // The difference is signed and its product may not fit 16 bits, but the sum does, so the
    // low 16 bits of the product added to bg x 255 give the sum exactly.
    explicit Blend8(const Blend& b)
        : dr_(difference(b, 0)),
          dg_(difference(b, 1)),
          db_(difference(b, 2)),
          br_(base(b, 0)),
          bg_(base(b, 1)),
          bb_(base(b, 2)) {}

    void operator()(std::uint32_t* out, const std::uint8_t* cov) const {
        const __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cov)),
                                            _mm_setzero_si128());
        const __m128i r = channel(dr_, br_, a);
        const __m128i g = channel(dg_, bg_, a);
        const __m128i b = channel(db_, bb_, a);
        // Little-endian words hold blue, green, red, alpha in that byte order.
        const __m128i blue_green = _mm_or_si128(b, _mm_slli_epi16(g, 8));
        const __m128i red_alpha = _mm_or_si128(r, _mm_set1_epi16(static_cast<short>(0xFF00)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                         _mm_unpacklo_epi16(blue_green, red_alpha));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4),
                         _mm_unpackhi_epi16(blue_green, red_alpha));
    }

  private:
    static __m128i difference(const Blend& b, std::size_t k) {
        return _mm_set1_epi16(static_cast<short>(b.fg[k] - b.bg[k]));
    }
    static __m128i base(const Blend& b, std::size_t k) {
        return _mm_set1_epi16(static_cast<short>(b.bg[k] * 255));
    }
    static __m128i channel(__m128i d, __m128i base, __m128i a) {
        const __m128i x = _mm_add_epi16(base, _mm_mullo_epi16(d, a));
        return _mm_srli_epi16(
            _mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
    }
    __m128i dr_, dg_, db_, br_, bg_, bb_;
};

#endif

// Blends spans of a glyph's rows in one cell's colours; made once for the cell, so that its
// colours are spread into registers once rather than for every row.
class SpanBlend {
  public:
    explicit SpanBlend(const Blend& bl)
        : one_(bl)
#if defined(__SSE2__)
          ,
          eight_(bl)
#endif
    {
    }
    void operator()(std::uint32_t* out, const std::uint8_t* cov, std::size_t n) const {
#if defined(__SSE2__)
        if (n >= 8) {
            for (std::size_t i = 0; i + 8 <= n; i += 8) eight_(out + i, cov + i);
            // The last eight again, overlapping: a pixel's value depends on its coverage alone.
            if (n % 8 != 0) eight_(out + n - 8, cov + n - 8);
            return;
        }
#endif
        for (std::size_t i = 0; i < n; ++i) out[i] = one_(cov[i]);
    }

  private:
    Blend one_;
#if defined(__SSE2__)
    Blend8 eight_;
#endif
};

// Copies n words into the buffer. The whole cache lines among them are stored past the cache:
// a 4K buffer is far larger than the caches, and a plain store first reads its line from
// memory only to overwrite all of it.
void stream_words(std::uint32_t* dst, const std::uint32_t* src, std::size_t n) {
#if defined(__SSE2__)
    // Words up to the first line boundary are copied as usual.
    const std::size_t head = (64 - reinterpret_cast<std::uintptr_t>(dst) % 64) % 64 / 4;
    if (n >= head + 16) {
        copy_few_words(dst, src, head);
        std::size_t i = head;
        const auto put = [dst, src](std::size_t k) {
            _mm_stream_si128(reinterpret_cast<__m128i*>(dst + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + k)));
        };
        for (; i + 16 <= n; i += 16) {
            put(i);
            put(i + 4);
            put(i + 8);
            put(i + 12);
        }
        copy_few_words(dst + i, src + i, n - i);
        return;
    }
#endif
    std::memcpy(dst, src, n * 4);
}

// Orders the streamed stores before whatever follows (the compositor reads the buffer once
// it is committed).
void stream_fence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

// Runs of changed neighbours at least this many pixels wide are painted into a tile and
// streamed into the buffer; shorter ones of other cells than one-colour ones hold too few
// whole cache lines to gain from it. A
// tile holds at most kTileCells cells of a run, so that it stays in the cache.
constexpr std::int64_t kStreamWidth = 128;
constexpr std::size_t kTileCells = 32;
// A full repaint's tiles are this many pixels wide (the last of a row may be narrower).
constexpr std::int64_t kTileWidth = 512;

}  // namespace

void Raster::draw_glyph(std::uint32_t* pixels, std::int32_t width, std::int32_t height,
                        const Cell& cell, std::int64_t x, std::int64_t y, std::int64_t cw,
                        std::int64_t ch, std::int32_t s, bool paint_bg) {
    const Entry& e = entry(cell.ch, static_cast<std::uint32_t>(s));
    const CachedGlyph& g = e.glyph;
    const Blend blend(cell.fg, cell.bg);
    const std::int64_t py0 = y + glyph_top(g, s);
    const std::int64_t px0 = x + g.xmin;
    // The cell box within the buffer, and the bitmap clipped to it, in buffer pixels.
    const std::int64_t bx0 = std::max<std::int64_t>(x, 0),
                       bx1 = std::min<std::int64_t>(x + cw, width);
    const std::int64_t by0 = std::max<std::int64_t>(y, 0),
                       by1 = std::min<std::int64_t>(y + ch, height);
    if (bx0 >= bx1 || by0 >= by1) return;
    const bool empty = g.width == 0 || g.height == 0;
    const std::int64_t gx0 = std::max(px0, bx0), gx1 = std::min<std::int64_t>(px0 + g.width, bx1);
    const std::int64_t gy0 = std::max(py0, by0), gy1 = std::min<std::int64_t>(py0 + g.height, by1);

    if (paint_bg) {
        // Background and glyph in one pass over the cell's rows: uncovered pixels get the
        // background, the bitmap's pixels their blend (which is the background at coverage 0).
        const std::uint32_t bg = blend(0);
        const SpanBlend blend_span(blend);
        // A cell not cut at the sides blends its bitmap's rows over the cell's whole width.
        if (bx0 == x && bx1 == x + cw) {
            for (std::int64_t py = by0; py < by1; ++py) {
                std::uint32_t* row = pixels + py * width + x;
                const std::int64_t k = py - y;
                if (k < e.box_top || k >= e.box_end) {
                    fill_words(row, std::size_t(cw), bg);
                } else {
                    blend_span(row, e.box_coverage.data() + (k - e.box_top) * cw, std::size_t(cw));
                }
            }
            return;
        }
        for (std::int64_t py = by0; py < by1; ++py) {
            std::uint32_t* row = pixels + py * width;
            if (empty || py < gy0 || py >= gy1 || gx0 >= gx1) {
                fill_words(row + bx0, std::size_t(bx1 - bx0), bg);
                continue;
            }
            std::fill(row + bx0, row + gx0, bg);  // a few pixels each side
            blend_span(row + gx0, g.coverage.data() + (py - py0) * g.width + (gx0 - px0),
                       std::size_t(gx1 - gx0));
            std::fill(row + gx1, row + bx1, bg);
        }
        return;
    }

    // Over a background already painted: only runs of covered pixels are visited, and an
    // uncovered pixel is never written.
    if (empty || gx0 >= gx1 || gy0 >= gy1) return;
    const std::int64_t first_col = gx0 - px0, end_col = gx1 - px0;
    for (std::int64_t k = gy0 - py0; k < gy1 - py0; ++k) {
        const std::uint8_t* cov = g.coverage.data() + k * g.width;
        std::uint32_t* out = pixels + (py0 + k) * width + px0;
        for (std::uint32_t r = e.row_runs[std::size_t(k)]; r < e.row_runs[std::size_t(k) + 1];
             ++r) {
            const std::int64_t begin = std::max<std::int64_t>(e.runs[r].begin, first_col);
            const std::int64_t end = std::min<std::int64_t>(e.runs[r].end, end_col);
            for (std::int64_t l = begin; l < end; ++l) out[l] = blend(cov[l]);
        }
    }
}

void Raster::draw_cell(std::uint32_t* px, std::int32_t width, std::int32_t height, const Cell& cell,
                       std::int64_t x, std::int64_t y, std::int64_t cw, std::int64_t ch,
                       std::int32_t s, bool clear) {
    const bool paint_bg = clear || !(cell.bg == kBlack);
    const char32_t code = cell.ch;
    if (is_blank(code) && !paint_bg) return;
    // Blanks, the shades and the full block cover the whole cell in one colour.
    if (const std::uint32_t solid = solid_color(cell)) {
        fill(px, width, height, x, y, cw, ch, solid);
        return;
    }
    if (is_block(code)) {
        const Block& block = kBlocks[code - 0x2580];
        if (paint_bg &&
            draw_block(px, width, height, block, x, y, cw, ch, argb(cell.fg), argb(cell.bg))) {
            return;
        }
        if (paint_bg) fill(px, width, height, x, y, cw, ch, argb(cell.bg));
        draw_ink(px, width, height, cell, x, y, cw, ch);
        return;
    }
    draw_glyph(px, width, height, cell, x, y, cw, ch, s, paint_bg);
}

void Raster::draw_ink(std::uint32_t* px, std::int32_t width, std::int32_t height, const Cell& cell,
                      std::int64_t x, std::int64_t y, std::int64_t cw, std::int64_t ch) {
    // A block paints its rectangles in the foreground over the background: what differs is
    // only there.
    const Block& block = kBlocks[cell.ch - 0x2580];
    const std::uint32_t value = argb(cell.fg);
    for (std::uint8_t i = 0; i < block.count; ++i) {
        const auto [left, top, w, h] = ink_rect(block.rects[i], cw, ch);
        fill(px, width, height, x + left, y + top, w, h, value);
    }
}

std::pair<std::int64_t, std::int64_t> Raster::glyph_rows(char32_t code, std::int32_t s) {
    const Entry& e = entry(code, static_cast<std::uint32_t>(s));
    if (e.glyph.width == 0 || e.glyph.height == 0) return {0, 0};
    return {e.box_top, e.box_end};
}

void Raster::draw_difference(std::uint32_t* px, std::int32_t width, std::int32_t height,
                             const Cell& was, const Cell& cell, std::int64_t x, std::int64_t y,
                             std::int64_t cw, std::int64_t ch, std::int32_t s) {
    const std::uint32_t solid_was = solid_color(was), solid = solid_color(cell);
    // Only the rows that differ are painted, their lines asked for first.
    const auto [first, end] = differing_rows(was, cell, solid_was, solid, ch, s);
    const std::int64_t r0 = std::max<std::int64_t>(y + first, 0);
    const std::int64_t r1 = std::min<std::int64_t>(y + end, height);
    if (r0 >= r1) return;
    prefetch_box(px, width, height, x, r0, cw, r1 - r0);
    if (solid_was && solid) {
        // One colour for another: the whole box differs.
        fill(px, width, height, x, y, cw, ch, solid);
        return;
    }
    // A glyph's blended rows are painted whole, and so is any cell too wide for the row kept
    // on the stack; of the box, only the differing rows: a glyph recoloured or replaced on the
    // same background leaves those above and below both bitmaps as they are.
    if (is_glyph(was, solid_was) || is_glyph(cell, solid) || cw > kMaxBlockRow) {
        draw_cell(px + r0 * width, width, static_cast<std::int32_t>(r1 - r0), cell, x, y - r0, cw,
                  ch, s, true);
        return;
    }
    const Look now = look_of(cell, solid, {});
    const std::uint64_t differ = differing_eighths(look_of(was, solid_was, {}), now);
    std::uint32_t row[kMaxBlockRow];
    // Eighth rows of the same differing and painted eighths are painted as one band.
    for (int r = 0; r < 8;) {
        const auto d = static_cast<std::uint8_t>(differ >> (8 * r));
        const auto ink = static_cast<std::uint8_t>(now.board >> (8 * r));
        int end = r + 1;
        while (end < 8 && static_cast<std::uint8_t>(differ >> (8 * end)) == d &&
               static_cast<std::uint8_t>(now.board >> (8 * end)) == ink) {
            ++end;
        }
        const int band = r;
        r = end;
        if (d == 0) continue;
        const std::int64_t r0 = std::max<std::int64_t>(y + band * ch / 8, 0);
        const std::int64_t r1 = std::min<std::int64_t>(y + end * ch / 8, height);
        const int e0 = __builtin_ctz(d), e1 = 32 - __builtin_clz(d);
        const std::int64_t k0 = e0 * cw / 8, k1 = e1 * cw / 8;
        const std::int64_t c0 = std::max<std::int64_t>(x + k0, 0);
        const std::int64_t c1 = std::min<std::int64_t>(x + k1, width);
        if (r0 >= r1 || c0 >= c1) continue;
        for (int e = e0; e < e1; ++e) {
            std::fill(row + e * cw / 8, row + (e + 1) * cw / 8, ink >> e & 1 ? now.fg : now.bg);
        }
        store_row(px + r0 * width + c0, width, row + (c0 - x), std::size_t(c1 - c0), r0, r1);
    }
}

std::pair<std::int64_t, std::int64_t> Raster::differing_rows(const Cell& was, const Cell& cell,
                                                             std::uint32_t solid_was,
                                                             std::uint32_t solid, std::int64_t ch,
                                                             std::int32_t s) {
    if (solid_was && solid) {
        if (solid_was == solid) return {0, 0};
        return {0, ch};
    }
    const auto look = [&](const Cell& c, std::uint32_t solid_c) {
        return look_of(
            c, solid_c,
            is_glyph(c, solid_c) ? glyph_rows(c.ch, s) : std::pair<std::int64_t, std::int64_t>{});
    };
    const Look before = look(was, solid_was), now = look(cell, solid);
    std::int64_t first = ch, end = 0;
    // The blended rows may differ anywhere; outside them, a row differs where its eighths do.
    for (const Look* l : {&before, &now}) {
        if (l->blend_top >= l->blend_end) continue;
        first = std::min(first, l->blend_top);
        end = std::max(end, l->blend_end);
    }
    if (const std::uint64_t differ = differing_eighths(before, now)) {
        first = std::min<std::int64_t>(first, (__builtin_ctzll(differ) / 8) * ch / 8);
        end = std::max<std::int64_t>(end, (8 - __builtin_clzll(differ) / 8) * ch / 8);
    }
    if (first >= end) return {0, 0};
    return {first, end};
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

    for (std::int32_t r = row_start; r < row_end; ++r) {
        const std::int64_t y = oy + r * ch;
        if (y >= height || y + ch <= 0) continue;  // wholly clipped
        for (std::int32_t c = col_start; c < col_end; ++c) {
            const std::int64_t x = ox + c * cw;
            if (x >= width || x + cw <= 0) continue;
            draw_cell(pixels.data(), width, height,
                      cells[std::size_t(r) * std::size_t(cols) + std::size_t(c)], x, y, cw, ch, s,
                      false);
        }
    }
}

void Raster::clear_and_draw(std::span<std::uint32_t> pixels, std::int32_t width,
                            std::int32_t height, std::span<const Cell> cells, std::int32_t cols,
                            std::int32_t rows, std::int32_t scale, std::int64_t x0, std::int64_t y0,
                            std::int64_t x1, std::int64_t y1, std::int32_t col_start,
                            std::int32_t col_end, std::int32_t row_start, std::int32_t row_end) {
    // Tile by tile: a tile of at most one grid row's height is cleared and painted while it is
    // in cache, then streamed into the buffer. The result equals clearing the whole box first,
    // since a cell paints only inside its own box.
    x0 = clamp_to(x0, width);
    x1 = clamp_to(x1, width);
    y0 = clamp_to(y0, height);
    y1 = clamp_to(y1, height);
    if (x0 >= x1 || y0 >= y1) return;
    const std::int32_t s = std::max(1, scale);
    const std::int64_t cw = std::int64_t{s} * cell_width;
    const std::int64_t ch = std::int64_t{s} * cell_height;
    const std::int64_t ox = (std::int64_t{width} - cols * cw) / 2;
    const std::int64_t oy = (std::int64_t{height} - rows * ch) / 2;
    const auto floor_div = [](std::int64_t a, std::int64_t b) {
        return a / b - (a % b != 0 && (a < 0) != (b < 0));
    };
    const std::uint32_t black = argb(kBlack);
    const std::int64_t tile_w = std::min<std::int64_t>(x1 - x0, kTileWidth);
    const auto tile = std::make_unique_for_overwrite<std::uint32_t[]>(
        std::size_t(tile_w) * std::size_t(std::min<std::int64_t>(ch, y1 - y0)));
    for (std::int64_t ty0 = y0; ty0 < y1;) {
        const std::int64_t r = floor_div(ty0 - oy, ch);
        const std::int64_t ty1 = std::min(y1, oy + (r + 1) * ch);
        const auto th = static_cast<std::int32_t>(ty1 - ty0);
        for (std::int64_t tx0 = x0; tx0 < x1; tx0 += kTileWidth) {
            const auto tw = static_cast<std::int32_t>(std::min(x1 - tx0, kTileWidth));
            fill_words(tile.get(), std::size_t(tw) * std::size_t(th), black);
            if (r >= row_start && r < row_end) {
                const std::int64_t c0 = std::max<std::int64_t>(col_start, floor_div(tx0 - ox, cw));
                const std::int64_t c1 =
                    std::min<std::int64_t>(col_end, floor_div(tx0 + tw - 1 - ox, cw) + 1);
                for (std::int64_t c = c0; c < c1; ++c) {
                    draw_cell(tile.get(), tw, th,
                              cells[std::size_t(r) * std::size_t(cols) + std::size_t(c)],
                              ox + c * cw - tx0, oy + r * ch - ty0, cw, ch, s, false);
                }
            }
            for (std::int32_t row = 0; row < th; ++row) {
                stream_words(pixels.data() + (ty0 + row) * width + tx0,
                             tile.get() + std::size_t(row) * std::size_t(tw), std::size_t(tw));
            }
        }
        ty0 = ty1;
    }
    stream_fence();
}

Result<Damage> Raster::redraw_changed(std::span<std::uint8_t> pixels, std::int32_t width,
                                      std::int32_t height, std::span<const Cell> cells,
                                      std::span<const Cell> previous, std::int32_t cols,
                                      std::int32_t rows, std::int32_t scale) {
    return redraw_changed(pixels, width, height, cells, previous, cols, rows, scale, nullptr,
                          nullptr, 0);
}

Result<Damage> Raster::redraw_changed(std::span<std::uint8_t> pixels, std::int32_t width,
                                      std::int32_t height, std::span<const Cell> cells,
                                      std::span<const Cell> previous, std::int32_t cols,
                                      std::int32_t rows, std::int32_t scale,
                                      std::vector<std::pair<std::size_t, std::size_t>>* differing,
                                      const std::uint64_t* stamps, std::uint64_t since) {
    const std::size_t needed = cell_count(cols, rows);
    if (pixels.size() / 4 < pixel_count(width, height) || cells.size() < needed) {
        return Error(kTargetTooSmall);
    }
    if (previous.size() < needed) return Error(kPreviousTooSmall);
    if (cols <= 0 || rows <= 0) return Damage{};

    const std::int32_t s = std::max(1, scale);
    const std::int64_t cw = std::int64_t{s} * cell_width;
    const std::int64_t ch = std::int64_t{s} * cell_height;
    const std::int64_t ox = (std::int64_t{width} - cols * cw) / 2;
    const std::int64_t oy = (std::int64_t{height} - rows * ch) / 2;
    std::uint32_t* px = as_pixels(pixels).data();

    // Only the cells that differ are painted, each over its own box: a cell paints nothing
    // outside its box, so the others keep the pixels this buffer already has for them.
    std::int32_t min_col = cols, max_col = -1, min_row = rows, max_row = -1;
    // The cells that paint other pixels than the buffer has.
    std::vector<Changed>& changed = changed_;
    changed.clear();
    if (differing) differing->clear();
    for (std::int32_t r = 0; r < rows; ++r) {
        if (stamps && stamps[r] <= since) continue;
        const std::size_t base = std::size_t(r) * std::size_t(cols);
        const std::int64_t y = oy + r * ch;
        const bool row_visible = y < height && y + ch > 0;
        const Cell* now = cells.data() + base;
        const Cell* was = previous.data() + base;
        const auto end = std::size_t(cols);
        for (auto run = next_differing_run(now, was, 0, end); run.first < end;
             run = next_differing_run(now, was, run.second, end)) {
            if (differing) differing->push_back({base + run.first, base + run.second});
            min_col = std::min(min_col, static_cast<std::int32_t>(run.first));
            max_col = std::max(max_col, static_cast<std::int32_t>(run.second - 1));
            min_row = std::min(min_row, r);
            max_row = r;
            for (std::size_t at = run.first; at < run.second; ++at) {
                const Cell& cell = now[at];
                const Cell& before = was[at];
                const auto c = static_cast<std::int32_t>(at);
                const std::int64_t x = ox + c * cw;
                if (!row_visible || x >= width || x + cw <= 0) continue;
                // Effects often recolour a blank's unseen foreground or a block's unseen
                // background.
                const std::uint32_t solid = solid_color(cell);
                const std::uint32_t solid_before = solid != 0 ? solid_color(before) : 0;
                if (solid != 0 && solid == solid_before) continue;
                // A block recoloured on the same background repaints its rectangles alone (a glyph
                // is painted whole: its row in one blended pass beats its covered pixels alone).
                const bool ink_only =
                    solid == 0 && cell.ch == before.ch && cell.bg == before.bg && is_block(cell.ch);
                changed.push_back({r, c, solid, ink_only, solid_before != 0});
            }
        }
    }

    // Paints changed[k] into a buffer of w x h pixels whose top-left pixel is (left, top).
    const auto paint = [&](std::size_t k, std::uint32_t* to, std::int32_t w, std::int32_t h,
                           std::int64_t left, std::int64_t top) {
        const Changed& at = changed[k];
        const std::int64_t x = ox + at.col * cw - left, y = oy + at.row * ch - top;
        if (at.solid) {
            fill(to, w, h, x, y, cw, ch, at.solid);
        } else {
            draw_cell(to, w, h,
                      cells[std::size_t(at.row) * std::size_t(cols) + std::size_t(at.col)], x, y,
                      cw, ch, s, true);
        }
    };
    std::unique_ptr<std::uint32_t[]> tile;
    std::size_t tile_size = 0;
    bool streamed = false;
    for (std::size_t i = 0; i < changed.size();) {
        // A cell that changed its colour alone is painted in place, over the pixels it had.
        if (changed[i].ink_only) {
            const Changed& at = changed[i];
            const Cell& cell = cells[std::size_t(at.row) * std::size_t(cols) + std::size_t(at.col)];
            prefetch_ink(px, width, height, cell, ox + at.col * cw, oy + at.row * ch, cw, ch);
            draw_ink(px, width, height, cell, ox + at.col * cw, oy + at.row * ch, cw, ch);
            ++i;
            continue;
        }
        // A run of changed neighbours in one grid row.
        std::size_t j = i + 1;
        while (j < changed.size() && changed[j].row == changed[i].row &&
               changed[j].col == changed[j - 1].col + 1 && !changed[j].ink_only) {
            ++j;
        }
        const auto left_of = [&](std::size_t k) {
            return std::max<std::int64_t>(ox + changed[k].col * cw, 0);
        };
        const auto right_of = [&](std::size_t k) {
            return std::min<std::int64_t>(ox + (changed[k].col + 1) * cw, width);
        };
        const auto all_solid = [&](std::size_t from, std::size_t to) {
            return std::all_of(changed.begin() + std::ptrdiff_t(from),
                               changed.begin() + std::ptrdiff_t(to),
                               [](const Changed& at) { return at.solid != 0; });
        };
        // A long run is painted into a tile that every one of its pixels is written to, and the
        // tile is streamed: painting the run's rows in address order with plain stores measured
        // slower than cell by cell, and what pays is not reading lines from memory only to
        // overwrite them. A short run is painted in place, cell by cell, unless it is two or
        // more cells of one colour each (below), whose rows are streamed too: two cells' row
        // mostly holds a whole line already.
        const bool long_run = right_of(j - 1) - left_of(i) >= kStreamWidth;
        const auto index = [&](std::size_t k) {
            return std::size_t(changed[k].row) * std::size_t(cols) + std::size_t(changed[k].col);
        };
        if (!long_run && (j - i < 2 || !all_solid(i, j))) {
            // Over the pixels the buffer has, only those that differ.
            for (std::size_t k = i; k < j; ++k) {
                draw_difference(px, width, height, previous[index(k)], cells[index(k)],
                                ox + changed[k].col * cw, oy + changed[k].row * ch, cw, ch, s);
            }
            i = j;
            continue;
        }
        const std::int64_t y = oy + changed[i].row * ch;
        for (std::size_t a = i; a < j; a += kTileCells) {
            const std::size_t b = std::min(j, a + kTileCells);
            // Only the rows in which some of these cells differ are streamed: a beam's trail
            // across a row changes its bottom rows alone.
            std::int64_t first = ch, end = 0;
            for (std::size_t k = a; k < b && (first > 0 || end < ch); ++k) {
                if (changed[k].whole) {
                    first = 0;
                    end = ch;
                    break;
                }
                const Cell& was = previous[index(k)];
                const auto rows_of =
                    differing_rows(was, cells[index(k)], solid_color(was), changed[k].solid, ch, s);
                if (rows_of.first >= rows_of.second) continue;
                first = std::min(first, rows_of.first);
                end = std::max(end, rows_of.second);
            }
            const std::int64_t by0 = std::max<std::int64_t>(y + first, 0);
            const std::int64_t by1 = std::min<std::int64_t>(y + end, height);
            if (by0 >= by1) continue;
            const auto th = static_cast<std::int32_t>(by1 - by0);
            const std::int64_t tx0 = left_of(a);
            const auto tw = static_cast<std::int32_t>(right_of(b - 1) - tx0);
            // Cells of one colour each give every pixel row of the run the same words: one row
            // of them is made and copied into each row.
            // (A short run gets here only when it is all of such cells.)
            const bool solid = !long_run || all_solid(a, b);
            const std::size_t need = std::size_t(tw) * std::size_t(solid ? 1 : th);
            if (need > tile_size) {
                tile = std::make_unique_for_overwrite<std::uint32_t[]>(need);
                tile_size = need;
            }
            if (solid) {
                for (std::size_t k = a; k < b; ++k) {
                    fill_words(tile.get() + (left_of(k) - tx0),
                               std::size_t(right_of(k) - left_of(k)), changed[k].solid);
                }
            } else {
                for (std::size_t k = a; k < b; ++k) paint(k, tile.get(), tw, th, tx0, by0);
            }
            for (std::int32_t row = 0; row < th; ++row) {
                std::uint32_t* to = px + (by0 + row) * width + tx0;
                const std::uint32_t* from =
                    tile.get() + (solid ? 0 : std::size_t(row) * std::size_t(tw));
                stream_words(to, from, std::size_t(tw));
            }
            streamed = true;
        }
        i = j;
    }
    if (streamed) stream_fence();
    if (max_row < 0) return Damage{};

    const std::int64_t x0 = clamp_to(ox + cw * min_col, width);
    const std::int64_t x1 = clamp_to(ox + cw * (max_col + 1), width);
    const std::int64_t y0 = clamp_to(oy + ch * min_row, height);
    const std::int64_t y1 = clamp_to(oy + ch * (max_row + 1), height);
    if (x0 >= x1 || y0 >= y1) return Damage{};
    return Damage{DamageRect{static_cast<std::uint32_t>(x0), static_cast<std::uint32_t>(y0),
                             static_cast<std::uint32_t>(x1 - x0),
                             static_cast<std::uint32_t>(y1 - y0)}};
}

Result<Damage> render_surface(Raster& raster, std::vector<Cell>& prev_cells,
                              std::uint32_t& prev_cols, std::uint32_t& prev_rows,
                              std::int32_t scale, std::span<std::uint8_t> pixels,
                              std::int32_t width, std::int32_t height, std::span<const Cell> cells,
                              std::int32_t cols, std::int32_t rows, const RowChanges* changes,
                              CopyStamp* copy) {
    if (static_cast<std::uint32_t>(cols) == prev_cols &&
        static_cast<std::uint32_t>(rows) == prev_rows && cells.size() == prev_cells.size()) {
        // Only the cells that differ are copied: a 4K grid is some 18,000 cells. Of a grid
        // whose row changes are known, only the rows changed since the copy are looked at.
        const bool known = copy && rows > 0 && copy->of(changes, static_cast<std::size_t>(rows));
        auto damage = raster.redraw_changed(
            pixels, width, height, cells, prev_cells, cols, rows, scale, &raster.differing_,
            known ? changes->rows.data() : nullptr, known ? copy->write : 0);
        if (damage.ok() && damage.value()) {
            for (const auto& [first, last] : raster.differing_) {
                // Most runs are a cell or two: a call to copy them would cost more.
                if (last - first <= 2) {
                    prev_cells[first] = cells[first];
                    prev_cells[last - 1] = cells[last - 1];
                    continue;
                }
                std::copy(cells.begin() + std::ptrdiff_t(first),
                          cells.begin() + std::ptrdiff_t(last),
                          prev_cells.begin() + std::ptrdiff_t(first));
            }
        }
        // The copy now holds the cells, unless cells that differ were left out of it.
        if (copy && damage.ok() && (damage.value() || raster.differing_.empty()))
            *copy = CopyStamp::now(changes);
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
    if (copy) *copy = CopyStamp::now(changes);
    return Damage{
        DamageRect{0, 0, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)}};
}

}  // namespace ssaver
