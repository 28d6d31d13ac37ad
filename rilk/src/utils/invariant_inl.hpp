/*
 * Keeps the bounds test inline and leaves the failing case to a function that never returns.
 */
#pragma once
#include <charconv>
#include <cstddef>

namespace rilk {

[[noreturn]] void index_out_of_range(std::size_t index, std::size_t size) noexcept;

inline void check_index(std::size_t index, std::size_t size) noexcept {
    if (index >= size) [[unlikely]]
        index_out_of_range(index, size);
}

}  // namespace rilk
