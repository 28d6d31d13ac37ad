#pragma once
// The host's grid of character cells and the small terminal interpreter that writes the
// engine's frame text into it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// When each row of a grid last changed. A grid written frame after frame counts its writes,
// and each row keeps the count of the last write that changed one of its cells: a copy of the
// grid taken after write N can differ from it only in rows whose count is past N.
struct RowChanges {
    std::uint64_t grid = 0;   // names the grid at its size, unique in the process; 0 for none
    std::uint64_t write = 0;  // the count of the last write
    std::vector<std::uint64_t> rows;
    // A new grid, or a new size of one: no copy taken before is of it.
    void restart(std::size_t row_count);
};

// What a copy of a grid holds: the cells of the grid named `grid` after its write `write`.
struct CopyStamp {
    std::uint64_t grid = 0;
    std::uint64_t write = 0;
    // Whether this is a copy of that grid of `row_count` rows, when only the rows changed
    // after `write` may differ.
    bool of(const RowChanges* changes, std::size_t row_count) const {
        return changes != nullptr && grid != 0 && grid == changes->grid &&
               changes->rows.size() == row_count;
    }
    // The stamp of a copy made now of the grid `changes` follows (none: of no known grid).
    static CopyStamp now(const RowChanges* changes) {
        return changes ? CopyStamp{changes->grid, changes->write} : CopyStamp{};
    }
    friend bool operator==(const CopyStamp&, const CopyStamp&) = default;
};

// What a rewritten row was in the text before: its first `head` bytes, then `middle`, then its
// bytes from `tail` on.
struct RowKept {
    std::size_t head = 0;
    std::size_t tail = 0;
    std::string_view middle;
};

// A frame text handed over a row at a time: `rows` holds the text's rows bottom row first, and
// bit k of `rewritten` is set for rows[k] when it may differ from that row of the text named
// `previous`; kept[k] then tells what that row was (a text without an entry for each row is
// read whole). `id` names this text; `bytes` is the length of the whole text.
struct FrameRows {
    std::span<const std::string> rows;
    std::span<const std::uint64_t> rewritten;
    std::uint64_t previous = 0;
    std::uint64_t id = 0;
    std::size_t bytes = 0;
    std::span<const RowKept> kept;
};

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

// What the byte strings of characters read before gave: each string runs from just after the
// character before it (or its row's start) to just after its own, holds colour sequences and
// that one character, and reads the same wherever it stands. A frame's thousands of changed
// characters take a few hundred such strings, so a string found here is compared, not read.
struct CharacterMemo {
    // One string of up to 32 bytes; `mask` has a bit for each of its bytes, none when empty.
    struct alignas(64) Entry {
        std::array<char, 32> bytes{};
        std::uint32_t mask = 0;
        std::uint32_t length = 0;
        char32_t ch = 0;
        // The colours in force after it, and before it when it does not begin with a reset
        // (its result then depends on them).
        std::uint32_t fg = 0, bg = 0;
        std::uint32_t fg_in = 0, bg_in = 0;
        bool resets = false;
    };
    static constexpr std::size_t kEntries = 512;
    std::array<Entry, kEntries> entries{};
};

// apply_frame_text for a grid that receives one frame after another: it keeps the text applied
// last and does not parse again a row, or a character within a row, whose bytes and starting
// colours equal those that wrote the same place in the last text, since parsing them would
// store exactly what the cells already hold. The cells are the same as apply_frame_text would
// leave, and so is the result.
// With `changes` (a grid's, of `rows` rows), each row whose cells a call changes gets the count
// of that call's write.
class FrameTextApplier {
  public:
    Result<bool> apply(std::span<Cell> cells, std::string text, std::int32_t cols,
                       std::int32_t rows, RowChanges* changes = nullptr);

    // The same for a text handed over a row at a time. When the last text applied here was
    // the one `frame.previous` names, to the same grid, only the rows rewritten since (and
    // those that follow other colours than they did) are read, each only where its bytes are
    // not known to be the last ones; anything else reads the whole text as apply does.
    Result<bool> apply_rows(std::span<Cell> cells, const FrameRows& frame, std::int32_t cols,
                            std::int32_t rows, RowChanges* changes = nullptr);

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
    // The colours in force at the end of the last text.
    CellColours end_colours_{};
    // Of the last text when it came a row at a time (rows_id_ names it, 0 for none): the
    // colours in force after each row, top row first. last_rows_ then hold where each row
    // started, at 0, and marks_ the rows' marks. The rows' bytes are not kept: the next text
    // says what each row kept of them.
    std::uint64_t rows_id_ = 0;
    std::vector<CellColours> row_ends_;
    // Room for reading one row.
    std::vector<RowStart> one_row_;
    std::vector<RowMarks> one_marks_;
    // Kept from text to text: what a string means does not depend on the text it is in.
    std::unique_ptr<CharacterMemo> memo_ = std::make_unique<CharacterMemo>();
};

}  // namespace ssaver
