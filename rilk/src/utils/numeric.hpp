#pragma once
// Number rules shared by the whole engine: reals become integers by rounding half to even, and
// integer deltas are floored, never truncated.
#include <cmath>
#include <cstdint>

namespace rilk {

// round_half_even for NaN and magnitudes of 2^52 and more.
std::int64_t round_half_even_wide(double x) noexcept;

// Nearest integer, halves to the even neighbour; NaN gives 0; out-of-range values (and the
// infinities) saturate to the 64-bit limits.
inline std::int64_t round_half_even(double x) noexcept {
    // Below 2^52 in magnitude, adding and taking away 2^52 (with x's sign) leaves the nearest
    // integer, ties to even, in the default rounding mode, which the engine never changes.
    constexpr double kTwo52 = 4503599627370496.0;
    if (std::fabs(x) < kTwo52) {
        const double shift = std::copysign(kTwo52, x);
        return static_cast<std::int64_t>((x + shift) - shift);
    }
    return round_half_even_wide(x);
}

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
