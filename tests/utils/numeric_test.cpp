/*
 * Checks the conversions from double to 64-bit integer and the floored division at the values
 * where simpler formulas go wrong: ties, numbers out of range, NaN and negative operands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "utils/numeric.hpp"

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

TEST(NumericTest, RoundHalfEven) {
    // Ties go to the even neighbour. Adding 0.5 and flooring would turn 0.49999999999999994 into
    // 1, because the sum rounds up to 1.0. The literal 9223372036854775807.0 is really 2^63 as a
    // double, one above the maximum, so it must saturate.
    const struct {
        double in;
        std::int64_t out;
    } cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {-0.5, 0},
        {-1.5, -2},
        {-2.5, -2},
        {0.49999999999999994, 0},
        {2.5000000000000004, 3},
        {7.5, 8},
        {-7.4, -7},
        {4.499999999999999, 4},
        {1e300, kMax},
        {-1e300, kMin},
        {INFINITY, kMax},
        {-INFINITY, kMin},
        {NAN, 0},
        {9223372036854775807.0, kMax},
        {-9223372036854775808.0, kMin},
        {4503599627370497.0, 4503599627370497},
    };
    for (const auto& c : cases) EXPECT_EQ(rilk::round_half_even(c.in), c.out) << c.in;
}

TEST(NumericTest, TruncSaturating) {
    EXPECT_EQ(rilk::trunc_saturating(2.9), 2);
    EXPECT_EQ(rilk::trunc_saturating(-2.9), -2);
    EXPECT_EQ(rilk::trunc_saturating(NAN), 0);
    EXPECT_EQ(rilk::trunc_saturating(1e19), kMax);
    EXPECT_EQ(rilk::trunc_saturating(-1e19), kMin);
}

TEST(NumericTest, FloorDivisionRoundsTowardNegativeInfinity) {
    // Each row satisfies a = q * b + m with m taking the sign of b: -7 = -4 * 2 + 1, where plain
    // C++ division would give -3 and -1.
    const struct {
        std::int64_t a, b, q, m;
    } cases[] = {
        {7, 2, 3, 1},       {-7, 2, -4, 1}, {7, -2, -4, -1}, {-7, -2, 3, -1},
        {-255, 12, -22, 9}, {-1, 4, -1, 3}, {6, 3, 2, 0},    {-6, 3, -2, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rilk::floor_div(c.a, c.b), c.q) << c.a << "/" << c.b;
        EXPECT_EQ(rilk::floor_mod(c.a, c.b), c.m) << c.a << "%" << c.b;
    }
}

}  // namespace
