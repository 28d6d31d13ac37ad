/*
 * Sets up a rectangle of 1-based cells with row 1 at the bottom, places text records in it and
 * draws random cells from it. The bounds and centre fixed by sized drive the later steps.
 * anchor_text measures the listed records, shifts them by one common offset and derives the text
 * bounds from those still inside. The random draws use either set of bounds, so draws within the
 * text need a successful anchor_text first.
 */
#include "engine/canvas.hpp"

#include <algorithm>

#include "utils/numeric.hpp"
#include "utils/pause_point.hpp"
#include "utils/rng.hpp"

namespace rilk {

namespace {

// Halves rounding up, by flooring the negated value: 5 becomes -5, floors to -3 and gives 3, where
// plain flooring gives 2.
std::int64_t half_up(std::int64_t v) {
    return -floor_div(-v, 2);
}

}  // namespace

Canvas Canvas::sized(std::int64_t width, std::int64_t height) {
    Canvas c;
    c.width = width;
    c.height = height;
    c.top = height;
    c.right = width;
    c.bottom = 1;
    c.left = 1;
    // A zero height would put the centre at 0, below the first row.
    c.center_row = std::max<std::int64_t>(1, half_up(height));
    c.center_column = std::max<std::int64_t>(1, half_up(width));
    c.center = Coord{c.center_column, c.center_row};
    return c;
}

InputResult<std::vector<std::uint32_t>> Canvas::anchor_text(std::vector<CharRecord>& records,
                                                            const std::vector<std::uint32_t>& list,
                                                            Anchor anchor) {
    if (list.empty()) return InputError::other("no input characters to anchor");
    std::int64_t mc = records[list.front()].input_coord.column;
    std::int64_t mr = records[list.front()].input_coord.row;
    // A long text has a hundred thousand records: a build made ahead may pause in each pass.
    for (std::size_t i = 0; i < list.size(); ++i) {
        pause_every(i);
        mc = std::max(mc, records[list[i]].input_coord.column);
        mr = std::max(mr, records[list[i]].input_coord.row);
    }
    std::int64_t dc = 0;
    // Text as wide as the canvas must stay put: at width 5 the centred case would give 3 - 2 = 1
    // and push the last column off.
    if (mc != width) {
        switch (anchor) {
            case Anchor::NE:
            case Anchor::E:
            case Anchor::SE:
                dc = right - mc;
                break;
            case Anchor::SW:
            case Anchor::W:
            case Anchor::NW:
                dc = left - 1;
                break;
            case Anchor::N:
            case Anchor::S:
            case Anchor::C:
                // Width 10 with text 4 wide gives 5 - 2 = 3, so columns 1 to 4 become 4 to 7.
                dc = center_column - floor_div(mc, 2);
                break;
        }
    }
    std::int64_t dr = 0;
    if (mr != height) {
        switch (anchor) {
            case Anchor::SE:
            case Anchor::S:
            case Anchor::SW:
                dr = bottom - 1;
                break;
            case Anchor::N:
            case Anchor::NE:
            case Anchor::NW:
                // Negative when the text is taller than the canvas: its top rows stay and the
                // lower ones fall below row 1.
                dr = top - mr;
                break;
            case Anchor::E:
            case Anchor::W:
            case Anchor::C:
                dr = center_row - floor_div(mr, 2);
                break;
        }
    }
    std::vector<std::uint32_t> kept;
    kept.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        pause_every(i);
        const auto idx = list[i];
        CharRecord& r = records[idx];
        const Coord moved{r.input_coord.column + dc, r.input_coord.row + dr};
        // Records that land outside are moved too; only the returned list leaves them out.
        r.input_coord = moved;
        r.current_coord = moved;
        if (contains(moved)) kept.push_back(idx);
    }
    if (kept.empty())
        return InputError::other("all input characters fall outside the canvas after anchoring");
    // Start from a kept record, since a starting 0 would win each min below.
    text_left = text_right = records[kept.front()].input_coord.column;
    text_top = text_bottom = records[kept.front()].input_coord.row;
    for (const auto idx : kept) {
        const Coord c = records[idx].input_coord;
        text_left = std::min(text_left, c.column);
        text_right = std::max(text_right, c.column);
        text_bottom = std::min(text_bottom, c.row);
        text_top = std::max(text_top, c.row);
    }
    text_width = text_right - text_left + 1;
    text_height = text_top - text_bottom + 1;
    // An even span takes the lower middle: rows 3 to 6 give 3 + 1 = 4.
    text_center_row = text_bottom + floor_div(text_top - text_bottom, 2);
    text_center_column = text_left + floor_div(text_right - text_left, 2);
    text_center = Coord{text_center_column, text_center_row};
    return kept;
}

std::int64_t Canvas::random_row(Rng& rng, bool within_text) const {
    return within_text ? rng.randint(text_bottom, text_top) : rng.randint(bottom, top);
}

std::int64_t Canvas::random_column(Rng& rng, bool within_text) const {
    return within_text ? rng.randint(text_left, text_right) : rng.randint(left, right);
}

Coord Canvas::random_coord(Rng& rng, bool outside, bool within_text) const {
    if (!outside) {
        // Column before row: swapping the draws would change the coordinates a seed gives.
        const std::int64_t column = random_column(rng, within_text);
        const std::int64_t row = random_row(rng, within_text);
        return Coord{column, row};
    }
    // All four sides are drawn so the number of words taken does not depend on the side.
    const Coord candidates[4] = {
        Coord{random_column(rng, false), top + 1},
        Coord{random_column(rng, false), bottom - 1},
        Coord{left - 1, random_row(rng, false)},
        Coord{right + 1, random_row(rng, false)},
    };
    // The top two bits give an index from 0 to 3.
    return candidates[rng.next_u64() >> 62];
}

}  // namespace rilk
