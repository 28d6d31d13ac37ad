#pragma once
// The character made at each canvas cell when the canvas was built. Every cell holds one (a
// text character or a fill), so the cells are a dense array, bottom row first: a lookup is an
// index, not a hash probe, which the per-tick scans of a large canvas feel.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/character_id.hpp"
#include "utils/coord.hpp"

namespace rilk {

class CoordinateGrid {
  public:
    // `ids` holds width * height entries, row 1 first, each row from column 1.
    void assign(std::int64_t width, std::int64_t height, std::vector<CharId> ids) {
        width_ = width;
        height_ = height;
        ids_ = std::move(ids);
    }

    std::optional<CharId> find(Coord c) const noexcept {
        if (c.column < 1 || c.column > width_ || c.row < 1 || c.row > height_) return std::nullopt;
        return ids_[static_cast<std::size_t>((c.column - 1) + (c.row - 1) * width_)];
    }

    // Forgets every cell.
    void clear() noexcept {
        width_ = 0;
        height_ = 0;
        ids_.clear();
    }

  private:
    std::int64_t width_ = 0;
    std::int64_t height_ = 0;
    std::vector<CharId> ids_;
};

}  // namespace rilk
