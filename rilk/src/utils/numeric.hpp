#pragma once
// Number rules shared by the whole engine: reals become integers by rounding half to even, and
// integer deltas are floored, never truncated.
#include <cstdint>

namespace rilk {

// Nearest integer, halves to the even neighbour; NaN gives 0; out-of-range values (and the
// infinities) saturate to the 64-bit limits.
std::int64_t round_half_even(double x) noexcept;

// Truncation toward zero with the same NaN and saturation rules as round_half_even.
std::int64_t trunc_saturating(double x) noexcept;

// Quotient rounded toward negative infinity. b must not be 0.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Remainder matching floor_div: the result has the sign of b (or is 0).
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept {
    return a - floor_div(a, b) * b;
}

}  // namespace rilk
