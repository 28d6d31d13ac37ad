/*
 * Converts option text to numbers and back without using the locale. The readers accept the whole
 * text or give nullopt, so spaces or trailing characters make them fail. read_int strips a sign
 * and leaves the digits to read_uint, while read_real checks the grammar itself before from_chars
 * computes the value. The formatters write plain decimal text without an exponent, which the
 * matching reader accepts.
 */
#include "cli/number_text.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace rilk {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// `word` must be given in lower case, since only `text` is folded.
bool equals_ignoring_ascii_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower_ascii(text[i]) != word[i]) return false;
    return true;
}

}  // namespace

// Takes digits only: a sign or an empty text gives nullopt, while leading zeros are fine.
std::optional<std::uint64_t> read_uint(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (!is_digit(c)) return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, because unsigned overflow would wrap silently. With value
        // 1844674407370955161 a final 5 passes and gives the largest 64-bit number; a final 6
        // lowers the limit to 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// One sign is removed here; a second one, or a sign with nothing after it, fails in read_uint.
std::optional<std::int64_t> read_int(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const auto magnitude = read_uint(text);
    if (!magnitude) return std::nullopt;
    constexpr std::uint64_t kMaxPositive = std::numeric_limits<std::int64_t>::max();
    if (negative) {
        if (*magnitude > kMaxPositive + 1) return std::nullopt;
        // The magnitude of the smallest value, 9223372036854775808, does not fit in int64_t, so it
        // cannot be cast and negated like the others.
        if (*magnitude == kMaxPositive + 1) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(*magnitude);
    }
    if (*magnitude > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(*magnitude);
}

std::optional<double> read_real(std::string_view text) {
    bool negative = false;
    // The sign is taken off here because from_chars does not accept a leading plus; it is put back
    // on the result.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    const double sign = negative ? -1.0 : 1.0;

    // Check the decimal grammar first; from_chars alone would take "nan(x)" and hex-like forms.
    std::size_t i = 0;
    std::size_t mantissa_digits = 0;
    std::size_t points = 0;
    // Position of the first non-zero mantissa digit relative to the point, for telling an
    // overflow from an underflow when the conversion reports the value out of range.
    std::int64_t leading_digit_exponent = 0;
    bool seen_nonzero = false;
    std::int64_t digits_before_point = 0;
    std::int64_t zeros_after_point = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (is_digit(c)) {
            ++mantissa_digits;
            if (points == 0) {
                // Leading zeros do not count: "007.5" has one digit before the point.
                if (seen_nonzero || c != '0') ++digits_before_point;
            } else if (!seen_nonzero && c == '0') {
                ++zeros_after_point;
            }
            if (c != '0') seen_nonzero = true;
        } else if (c == '.') {
            if (++points > 1) return std::nullopt;
        } else {
            break;
        }
    }
    // Without digits only the words for infinity and NaN are left, and they start at position 0.
    if (mantissa_digits == 0) {
        if (i != 0) return std::nullopt;  // a lone point
        if (equals_ignoring_ascii_case(text, "inf") || equals_ignoring_ascii_case(text, "infinity"))
            return sign * std::numeric_limits<double>::infinity();
        if (equals_ignoring_ascii_case(text, "nan"))
            return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);
        return std::nullopt;
    }
    std::int64_t exponent = 0;
    if (i < text.size()) {
        if (text[i] != 'e' && text[i] != 'E') return std::nullopt;
        ++i;
        bool exponent_negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            exponent_negative = text[i] == '-';
            ++i;
        }
        if (i == text.size()) return std::nullopt;
        for (; i < text.size(); ++i) {
            if (!is_digit(text[i])) return std::nullopt;
            // Saturate: beyond this the value is zero or infinite anyway.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        }
        if (exponent_negative) exponent = -exponent;
    }
    // Any zero ends here, whatever its exponent, and keeps its sign: "-0e5" gives -0.0.
    if (!seen_nonzero) return sign * 0.0;
    leading_digit_exponent =
        (digits_before_point > 0 ? digits_before_point : -zeros_after_point) + exponent;

    double value = 0.0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // from_chars leaves `value` unchanged when out of range and does not say which way. "1e400"
    // gives 1 + 400 = 401, so infinity; "0.001e-400" gives -2 - 400 = -402, so zero.
    if (ec == std::errc::result_out_of_range) {
        value = leading_digit_exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return sign * value;
}

std::string format_int(std::int64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string format_real(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return std::signbit(value) ? "-0" : "0";

    // Shortest round-trip digits in scientific form, then laid out plainly.
    char buffer[64];
    // The shortest scientific form and its exponent fit well within 64 characters, so the error
    // code is not checked.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    std::string out;
    std::size_t pos = 0;
    if (sci[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    std::string digits;
    for (; pos < sci.size() && sci[pos] != 'e'; ++pos)
        if (sci[pos] != '.') digits.push_back(sci[pos]);
    // The buffer is not terminated, so read the exponent within the view only.
    std::size_t exp_pos = pos + 1;
    // from_chars reads a minus but not a plus, so the plus of "e+03" is skipped first.
    if (exp_pos < sci.size() && sci[exp_pos] == '+') ++exp_pos;
    int exponent = 0;
    std::from_chars(sci.data() + exp_pos, sci.data() + sci.size(), exponent);
    // The point sits after digit number (exponent + 1).
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    // 0.007 arrives as "7e-03": point is -2, so two zeros go between "0." and "7".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
    } else {
        // 12.5 arrives as "1.25e+01": the point is 2, which splits "125" into "12" and "5".
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return out;
}

}  // namespace rilk
