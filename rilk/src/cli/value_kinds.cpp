/*
 * Turns option texts into typed values, or into the exact message the user sees. The numeric kinds
 * share two helpers that read the number first and then apply a small rule passed in as a function
 * pointer; the named kinds search constant tables; the range kinds split the text at its first
 * dash. Nothing is kept between calls, so each result depends on the text alone.
 */
#include "cli/value_kinds.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "cli/number_text.hpp"

namespace rilk {
namespace {

std::string quoted_message(std::string_view head, std::string_view text) {
    std::string out(head);
    out += '\'';
    out += text;
    out += '\'';
    return out;
}

// Fails in two ways with different wording. Unreadable text is quoted as typed, while a readable
// number that the rule refuses is printed back from its value: with parse_tab_width, "abc" gives
// "invalid int value: 'abc'" and "+0" gives "0 is not > 0". The accept lambdas must stay without
// captures to convert to this function pointer.
Parsed<std::int64_t> int_kind(std::string_view text, bool (*accept)(std::int64_t),
                              std::string_view bound_message) {
    const auto value = read_int(text);
    if (!value) return Parsed<std::int64_t>::fail(quoted_message("invalid int value: ", text));
    if (!accept(*value))
        return Parsed<std::int64_t>::fail(format_int(*value) + std::string(bound_message));
    return Parsed<std::int64_t>::ok(*value);
}

// Comparisons are false for not-a-number, so every rule refuses it.
Parsed<double> float_kind(std::string_view text, bool (*accept)(double),
                          std::string_view bound_message) {
    const auto value = read_real(text);
    if (!value) return Parsed<double>::fail(quoted_message("invalid float value: ", text));
    // The message shows the number as read, not as typed: "1e400" reads as infinity, so
    // parse_ratio reports "inf is not a valid value" and the rest of its bound text.
    if (!accept(*value))
        return Parsed<double>::fail(format_real(*value) + std::string(bound_message));
    return Parsed<double>::ok(*value);
}

// A linear search for an exact, case-sensitive match; the first entry wins and an unknown name
// gives none.
template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<std::string_view, E>, N>& table,
                        std::string_view text) {
    for (const auto& [name, value] : table)
        if (name == text) return value;
    return std::nullopt;
}

// Read in both directions, by name in anchor_from_name and by value in anchor_name. The array size
// must equal the number of entries here and in the tables below: a size too large compiles but
// leaves entries with an empty name, which would match empty text.
constexpr std::array<std::pair<std::string_view, Anchor>, 9> kAnchors{{
    {"n", Anchor::N},
    {"ne", Anchor::NE},
    {"e", Anchor::E},
    {"se", Anchor::SE},
    {"s", Anchor::S},
    {"sw", Anchor::SW},
    {"w", Anchor::W},
    {"nw", Anchor::NW},
    {"c", Anchor::C},
}};

constexpr std::array<std::pair<std::string_view, CharacterGroup>, 10> kCharacterGroups{{
    {"column_left_to_right", CharacterGroup::column_left_to_right},
    {"column_right_to_left", CharacterGroup::column_right_to_left},
    {"row_top_to_bottom", CharacterGroup::row_top_to_bottom},
    {"row_bottom_to_top", CharacterGroup::row_bottom_to_top},
    {"diagonal_bottom_left_to_top_right", CharacterGroup::diagonal_bottom_left_to_top_right},
    {"diagonal_top_right_to_bottom_left", CharacterGroup::diagonal_top_right_to_bottom_left},
    {"diagonal_top_left_to_bottom_right", CharacterGroup::diagonal_top_left_to_bottom_right},
    {"diagonal_bottom_right_to_top_left", CharacterGroup::diagonal_bottom_right_to_top_left},
    {"center_to_outside", CharacterGroup::center_to_outside},
    {"outside_to_center", CharacterGroup::outside_to_center},
}};

constexpr std::array<std::pair<std::string_view, GradientDirection>, 4> kGradientDirections{{
    {"vertical", GradientDirection::Vertical},
    {"horizontal", GradientDirection::Horizontal},
    {"radial", GradientDirection::Radial},
    {"diagonal", GradientDirection::Diagonal},
}};

// These names are repeated by hand in the message of parse_existing_color_handling, so a change
// here needs one there.
constexpr std::array<std::pair<std::string_view, ExistingColorHandling>, 3> kColorHandling{{
    {"always", ExistingColorHandling::Always},
    {"dynamic", ExistingColorHandling::Dynamic},
    {"ignore", ExistingColorHandling::Ignore},
}};

// Counts the bytes that are not UTF-8 continuation bytes (binary 10xxxxxx), which is one per
// scalar value in well-formed text. "▂" is the bytes E2 96 82: only E2 counts, giving 1. A letter
// followed by a combining mark gives 2.
std::size_t count_scalar_values(std::string_view text) {
    std::size_t count = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

}  // namespace

std::optional<Anchor> anchor_from_name(std::string_view text) {
    return lookup(kAnchors, text);
}

// The view points into the constant table, so it stays valid for the whole run. A value outside
// the table gives "?".
std::string_view anchor_name(Anchor anchor) {
    for (const auto& [name, value] : kAnchors)
        if (value == anchor) return name;
    return "?";
}

Parsed<Color> parse_color(std::string_view text) {
    auto result = Color::from_arg(text);
    // The message of Color::from_arg is passed on unchanged, without the quoting the other kinds
    // add.
    if (!result) return Parsed<Color>::fail(result.error());
    return Parsed<Color>::ok(std::move(result).value());
}

Parsed<Anchor> parse_anchor(std::string_view text) {
    if (auto a = anchor_from_name(text)) return Parsed<Anchor>::ok(*a);
    return Parsed<Anchor>::fail(quoted_message("invalid anchor: ", text));
}

Parsed<std::int64_t> parse_tab_width(std::string_view text) {
    return int_kind(
        text, [](std::int64_t v) { return v > 0; }, " is not > 0");
}

// -1 is the lowest value let through, and 0 is accepted as well.
Parsed<std::int64_t> parse_canvas_dimension(std::string_view text) {
    return int_kind(
        text, [](std::int64_t v) { return v >= -1; }, " is not >= -1");
}

Parsed<std::int64_t> parse_frame_rate(std::string_view text) {
    return int_kind(
        text, [](std::int64_t v) { return v >= 0; }, " is not >= 0");
}

Parsed<ExistingColorHandling> parse_existing_color_handling(std::string_view text) {
    if (auto h = lookup(kColorHandling, text)) return Parsed<ExistingColorHandling>::ok(*h);
    return Parsed<ExistingColorHandling>::fail(quoted_message("invalid choice: ", text) +
                                               " (choose from 'always', 'dynamic', 'ignore')");
}

Parsed<Easing> parse_easing(std::string_view text) {
    if (auto easing = Easing::from_name(text)) return Parsed<Easing>::ok(*easing);
    return Parsed<Easing>::fail(quoted_message("invalid easing function: ", text));
}

// Same rule as parse_tab_width but a different message, which is why the two are not merged.
Parsed<std::int64_t> parse_positive_int(std::string_view text) {
    return int_kind(
        text, [](std::int64_t v) { return v > 0; },
        " is not a valid value. Argument must be an int > 0.");
}

Parsed<std::int64_t> parse_gradient_steps(std::string_view text) {
    return parse_positive_int(text);
}

Parsed<std::int64_t> parse_non_negative_int(std::string_view text) {
    return int_kind(
        text, [](std::int64_t v) { return v >= 0; },
        " is not a valid value. Argument must be an int >= 0.");
}

Parsed<double> parse_positive_float(std::string_view text) {
    return float_kind(
        text, [](double v) { return v > 0.0; },
        " is not a valid value. Argument must be a float > 0.");
}

// Zero is refused and one is accepted; parse_unit_float differs only in letting zero through.
Parsed<double> parse_ratio(std::string_view text) {
    return float_kind(
        text, [](double v) { return v > 0.0 && v <= 1.0; },
        " is not a valid value. Argument must be a float 0 < n <= 1.");
}

Parsed<double> parse_non_negative_float(std::string_view text) {
    return float_kind(
        text, [](double v) { return v >= 0.0; },
        " is not a valid value. Argument must be a float >= 0.");
}

Parsed<double> parse_unit_float(std::string_view text) {
    return float_kind(
        text, [](double v) { return v >= 0.0 && v <= 1.0; },
        " is not a valid value. Argument must be a float 0 <= n <= 1.");
}

// Empty text counts zero scalar values and fails like a text that is too long. On success all
// bytes of the symbol are kept.
Parsed<std::string> parse_symbol(std::string_view text) {
    if (count_scalar_values(text) == 1) return Parsed<std::string>::ok(std::string(text));
    return Parsed<std::string>::fail(quoted_message("invalid symbol: ", text) +
                                     " argument must be a single character");
}

Parsed<CharacterGroup> parse_character_group(std::string_view text) {
    if (auto g = lookup(kCharacterGroups, text)) return Parsed<CharacterGroup>::ok(*g);
    return Parsed<CharacterGroup>::fail(quoted_message("invalid character group: ", text));
}

Parsed<GradientDirection> parse_gradient_direction(std::string_view text) {
    if (auto d = lookup(kGradientDirections, text)) return Parsed<GradientDirection>::ok(*d);
    return Parsed<GradientDirection>::fail(quoted_message("invalid gradient direction: ", text));
}

// Splitting at the first dash means the low end can never carry a minus sign: "-5-10" leaves an
// empty low end and fails. "15-60" gives 15 and 60, while "5--3" reads as 5 and -3 and fails the
// order check. The high end needs no check of its own against zero, since it is at least the low
// end. Every failure gives the same message.
Parsed<IntRange> parse_int_range(std::string_view text) {
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        const auto low = read_int(text.substr(0, dash));
        const auto high = read_int(text.substr(dash + 1));
        if (low && high && *low > 0 && *low <= *high) return Parsed<IntRange>::ok({*low, *high});
    }
    return Parsed<IntRange>::fail(quoted_message("invalid range: ", text));
}

// The first dash decides here too, so only the high end can have a negative exponent: "0.001-1e-2"
// gives 0.001 and 0.01, but "1e-3-2" is cut inside the exponent and fails. The comparisons also
// refuse not-a-number at either end.
Parsed<FloatRange> parse_float_range(std::string_view text) {
    const auto dash = text.find('-');
    if (dash != std::string_view::npos) {
        const auto low = read_real(text.substr(0, dash));
        const auto high = read_real(text.substr(dash + 1));
        if (low && high && *low > 0.0 && *low <= *high)
            return Parsed<FloatRange>::ok({*low, *high});
    }
    return Parsed<FloatRange>::fail(quoted_message("invalid range: ", text));
}

}  // namespace rilk
