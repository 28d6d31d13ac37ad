/*
 * Clamps before it casts: NaN and values outside the 64-bit range return first, as casting such a
 * double to an integer is undefined behaviour.
 */
#include "utils/numeric.hpp"

#include <cmath>
#include <limits>

namespace rilk {

namespace {
constexpr double kTwo63 = 9223372036854775808.0;  // 2^63, the first double past INT64_MAX
}

std::int64_t round_half_even_wide(double x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    // -2^63 is itself representable, so only smaller values saturate.
    if (x < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    const double f = std::floor(x);
    const double frac = x - f;  // exact for every finite double
    double r = f;
    if (frac > 0.5) {
        r = f + 1.0;
    } else if (frac == 0.5) {
        // 2.5 floors to 2 and stays; 3.5 goes to 4; -2.5 floors to -3 and goes to -2.
        r = (std::fmod(f, 2.0) == 0.0) ? f : f + 1.0;
    }
    return static_cast<std::int64_t>(r);
}

std::int64_t trunc_saturating(double x) noexcept {
    if (std::isnan(x)) return 0;
    if (x >= kTwo63) return std::numeric_limits<std::int64_t>::max();
    if (x < -kTwo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(x);
}

}  // namespace rilk
