#pragma once
// A grid position: column 1 is the leftmost canvas column, row 1 the bottom canvas row.
#include <cstddef>
#include <cstdint>
#include <functional>

namespace rilk {

struct Coord {
    std::int64_t column = 0;
    std::int64_t row = 0;

    friend constexpr bool operator==(const Coord&, const Coord&) = default;
};

struct CoordHash {
    std::size_t operator()(const Coord& c) const noexcept {
        std::uint64_t h = static_cast<std::uint64_t>(c.column) * 0x9E3779B97F4A7C15ull;
        h ^= static_cast<std::uint64_t>(c.row) + 0x7F4A7C159E3779B9ull + (h << 6) + (h >> 2);
        return static_cast<std::size_t>(h);
    }
};

}  // namespace rilk
