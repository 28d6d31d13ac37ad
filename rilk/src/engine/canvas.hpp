#pragma once
// The rectangle effects draw in, where the text sits inside it, and random draws over both.
#include <cstdint>
#include <vector>

#include "engine/input.hpp"
#include "utils/coord.hpp"

namespace rilk {

class Rng;

// Where a box sits in its container (codes shared with the option layer). North is the top.
enum class Anchor : std::uint8_t {
    N = 0,
    NE = 1,
    E = 2,
    SE = 3,
    S = 4,
    SW = 5,
    W = 6,
    NW = 7,
    C = 8
};

struct Canvas {
    Coord center;
    Coord text_center;
    std::int64_t top = 0;
    std::int64_t right = 0;
    std::int64_t bottom = 1;
    std::int64_t left = 1;
    std::int64_t center_row = 1;
    std::int64_t center_column = 1;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t text_left = 0;
    std::int64_t text_right = 0;
    std::int64_t text_top = 0;
    std::int64_t text_bottom = 0;
    std::int64_t text_width = 0;
    std::int64_t text_height = 0;
    std::int64_t text_center_row = 0;
    std::int64_t text_center_column = 0;

    // A canvas of the given size; its text fields stay 0 until anchor_text.
    static Canvas sized(std::int64_t width, std::int64_t height);

    // Shifts the listed records by the anchor, keeps those that land on the canvas (in list
    // order) and sets the text fields from them.
    InputResult<std::vector<std::uint32_t>> anchor_text(std::vector<CharRecord>& records,
                                                        const std::vector<std::uint32_t>& list,
                                                        Anchor anchor);

    bool contains(Coord c) const noexcept {
        return c.column >= left && c.column <= right && c.row >= bottom && c.row <= top;
    }
    bool in_text_bounds(Coord c) const noexcept {
        return c.column >= text_left && c.column <= text_right && c.row >= text_bottom &&
               c.row <= text_top;
    }

    std::int64_t random_row(Rng& rng, bool within_text) const;
    std::int64_t random_column(Rng& rng, bool within_text) const;
    // `outside`: one step beyond a random side of the canvas (text bounds then ignored).
    Coord random_coord(Rng& rng, bool outside, bool within_text) const;
};

}  // namespace rilk
