/*
 * Checks the text-to-number readers and the number-to-text formatters against tables of literal
 * inputs and results. A reader answers with an optional that is empty on refusal, so texts it must
 * take and texts it must refuse are both listed. One test joins the two directions: what
 * format_real writes, read_real must turn back into the same double.
 */
#include "cli/number_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace rilk {
namespace {

TEST(ReadInt, AcceptsSignsAndLeadingZerosWithinRange) {
    const std::pair<const char*, std::int64_t> cases[] = {
        {"4", 4},
        {"+4", 4},
        {"0004", 4},
        {"-0", 0},
        {"-1", -1},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        // Asserted before the dereference below, since reading through an empty optional is
        // undefined.
        ASSERT_TRUE(read_int(text).has_value());
        EXPECT_EQ(*read_int(text), value);
    }
}

// The two longest numbers lie one step outside the signed 64-bit range whose exact ends are
// accepted above, so overflow must refuse and neither wrap nor clamp.
TEST(ReadInt, RefusesEverythingElse) {
    for (const char* text : {"", "+", "-", " 4", "4 ", "4.0", "1_000", "0x10", "--1", "+-1",
                             "9223372036854775808", "-9223372036854775809", "1e3"}) {
        EXPECT_FALSE(read_int(text).has_value()) << text;
    }
}

// Stricter than read_int about signs: a leading plus is refused here too.
TEST(ReadUint, FullRangeNoSign) {
    EXPECT_EQ(read_uint("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_FALSE(read_uint("18446744073709551616"));
    EXPECT_FALSE(read_uint("-1"));
    EXPECT_FALSE(read_uint("+1"));
}

// Going out of range is no refusal for reals: 1e400 reads as infinity and 1e-400 as zero. The
// words for infinity are taken in mixed case.
TEST(ReadReal, AcceptsTheDecimalGrammarAndWords) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::pair<const char*, double> cases[] = {
        {".5", 0.5},
        {"5.", 5.0},
        {"+.5e+1", 5.0},
        {"1E2", 100.0},
        {"-2.5", -2.5},
        {"0.1", 0.1},
        {"INF", inf},
        {"Infinity", inf},
        {"-inf", -inf},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"4.9e-324", 4.9e-324},  // the smallest subnormal still reads
        {"0.30000000000000004", 0.30000000000000004},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        const auto read = read_real(text);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(*read, value);
    }
    // Equality cannot see these results: -0.0 equals 0.0 and NaN equals nothing, so the sign bit
    // and isnan are asked instead.
    EXPECT_TRUE(std::signbit(*read_real("-1e-400")));
    EXPECT_TRUE(std::signbit(*read_real("-0")));
    EXPECT_TRUE(std::isnan(*read_real("NaN")));
    EXPECT_TRUE(std::signbit(*read_real("-nan")));
}

TEST(ReadReal, RefusesEverythingElse) {
    for (const char* text : {"", "+", "-", ".", "e5", "1e", "1e+", " 1", "1 ", "1.2.3", "0x1p3",
                             "1_0", "--1", "nan(1)", "infinit", "inf ", "1e5x", "+-1", "1,5"}) {
        EXPECT_FALSE(read_real(text).has_value()) << text;
    }
}

// The nearest double to 1e23 is slightly below it, so its row passes only if the shortest digits
// that identify the double are written and padded with zeros.
TEST(FormatReal, ShortestDigitsWithoutExponent) {
    const std::pair<double, const char*> cases[] = {
        {0.3, "0.3"},
        {0.005, "0.005"},
        {0.001, "0.001"},
        {2.0, "2"},
        {1.0, "1"},
        {1.75, "1.75"},
        {1000.0, "1000"},
        {0.0000001, "0.0000001"},
        {1e23, "100000000000000000000000"},
        {-2.5, "-2.5"},
        {1.0000001, "1.0000001"},
        {0.0, "0"},
        {-0.0, "-0"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(format_real(value), text);
}

// The values include both extremes of the positive doubles; without an exponent, 5e-324 needs 324
// decimals.
TEST(FormatReal, ReadsBackToTheSameDouble) {
    for (double v : {0.1, 1.0 / 3.0, 5e-324, 1.7976931348623157e308, 123456.789e-10, 2.5e-7}) {
        const auto back = read_real(format_real(v));
        ASSERT_TRUE(back.has_value()) << format_real(v);
        EXPECT_EQ(*back, v);
    }
    // Right after a long text: nothing of it may leak into a short one.
    EXPECT_EQ(format_real(1.75), "1.75");
}

TEST(FormatInt, Decimal) {
    EXPECT_EQ(format_int(600), "600");
    EXPECT_EQ(format_int(-1), "-1");
    // The minimum has no positive counterpart in 64 bits, so negating it before writing digits
    // would overflow.
    EXPECT_EQ(format_int(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

}  // namespace
}  // namespace rilk
