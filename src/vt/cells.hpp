#pragma once
// The host's grid of character cells and the small terminal interpreter that writes the
// engine's frame text into it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/error.hpp"

namespace ssaver {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

inline constexpr Rgb kDefaultFg{220, 220, 220};
inline constexpr Rgb kDefaultBg{0, 0, 0};

// One grid cell: a Unicode scalar value with its foreground and background.
struct Cell {
    char32_t ch = U' ';
    Rgb fg = kDefaultFg;
    Rgb bg = kDefaultBg;
    // Whole grids are compared every frame: the character and both colours are compared as
    // two words rather than field by field.
    friend bool operator==(const Cell& a, const Cell& b) {
        static_assert(offsetof(Cell, fg) == 4 && offsetof(Cell, bg) == 7);
        std::uint64_t a_lo, b_lo;
        std::uint16_t a_hi, b_hi;
        std::memcpy(&a_lo, &a, 8);
        std::memcpy(&b_lo, &b, 8);
        std::memcpy(&a_hi, reinterpret_cast<const unsigned char*>(&a) + 8, 2);
        std::memcpy(&b_hi, reinterpret_cast<const unsigned char*>(&b) + 8, 2);
        return ((a_lo ^ b_lo) | std::uint64_t(a_hi ^ b_hi)) == 0;
    }
};

inline constexpr Cell kDefaultCell{};

// Row-major, `cols` cells per row, row 0 at the top.
using CellGrid = std::vector<Cell>;

inline constexpr std::string_view kCellBufferTooSmall = "cell buffer too small";

// Writes `text` (UTF-8 expected, any bytes accepted) into the first cols x rows cells, starting
// at the top-left in grey on black. cols and rows below 2 count as 1. Returns whether any cell
// changed, or the error "cell buffer too small" (then nothing is written). Allocates nothing
// on success.
Result<bool> apply_frame_text(std::span<Cell> cells, std::string_view text, std::int32_t cols,
                              std::int32_t rows);

// Where a row of a frame text begins (just after the line feed that ended the row before),
// the colours in force there (as CellColours keeps them), and whether each of its characters
// took the next column (none went back with a carriage return).
struct RowStart {
    std::size_t begin = 0;
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
    bool in_step = true;
};

// The colours in force after a character of a frame text, each a word with red in the low
// byte, so that they are compared as words.
struct CellColours {
    std::uint32_t fg;
    std::uint32_t bg;
};

// The characters of one row of a frame text: where each ends, counted from the row's start,
// and the colours after it. The ends are kept apart, to be searched and moved as a run of words.
struct RowMarks {
    std::vector<std::uint32_t> ends;
    std::vector<CellColours> colours;
};

// apply_frame_text for a grid that receives one frame after another: it keeps the text applied
// last and does not parse again a row, or a character within a row, whose bytes and starting
// colours equal those that wrote the same place in the last text, since parsing them would
// store exactly what the cells already hold. The cells are the same as apply_frame_text would
// leave, and so is the result.
class FrameTextApplier {
  public:
    Result<bool> apply(std::span<Cell> cells, std::string text, std::int32_t cols,
                       std::int32_t rows);

    // The buffer of the text applied before the last one, for the next text to be written
    // into: a frame's text is hundreds of kilobytes at 4K, and its room is reused rather than
    // allocated and faulted in anew. Empty at first; the applier keeps no hold on it.
    std::string take_spare_text() { return std::move(spare_text_); }

  private:
    std::string last_text_;
    std::string spare_text_;
    std::vector<RowStart> last_rows_;
    std::vector<RowStart> rows_;
    // Each row's marks: the last text's until the next one writes over them.
    std::vector<RowMarks> marks_;
    // What the last text was applied to; another grid, or a text that moved the cursor or
    // cleared cells (so a row may have written elsewhere), rules out reuse.
    const Cell* last_cells_ = nullptr;
    std::size_t last_size_ = 0;
    std::int32_t last_cols_ = 0;
    std::int32_t last_rows_count_ = 0;
    bool reusable_ = false;
};

}  // namespace ssaver
