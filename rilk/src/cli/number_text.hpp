#pragma once
// Reading and writing the numbers of option texts. The grammar is our own on purpose: a leading
// "+", ".5" and "5." read, words read only as "inf"/"infinity"/"nan", nothing else around them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rilk {

// Optional sign, one or more ASCII digits, nothing else; none outside the signed 64-bit range.
std::optional<std::int64_t> read_int(std::string_view text);

// One or more ASCII digits, no sign; none outside the unsigned 64-bit range.
std::optional<std::uint64_t> read_uint(std::string_view text);

// Optional sign, then a decimal number (digits with at most one point, at least one digit,
// optional exponent) or one of the words inf, infinity, nan in any case. Too large reads as
// infinity, too small as zero, each keeping the sign.
std::optional<double> read_real(std::string_view text);

// Decimal, "-" when negative.
std::string format_int(std::int64_t value);

// Shortest text that reads back to the same double, laid out without an exponent and without a
// trailing ".0": "0.3", "2", "100000000000000000000000", "-0", "inf", "-inf", "NaN".
std::string format_real(double value);

}  // namespace rilk
