#pragma once
// The host's grid of character cells and the small terminal interpreter that writes the
// engine's frame text into it.
#include <cstdint>
#include <span>
#include <string_view>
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
    friend bool operator==(const Cell&, const Cell&) = default;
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

}  // namespace ssaver
