#pragma once
// Value kinds of option texts: what each accepts, the value it gives and its exact messages.
// Every kind is a plain function `Parsed<T> (std::string_view)`; `kind_of<fn>()` turns one into
// the ValueKind an option definition holds.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "engine/canvas.hpp"
#include "engine/selection.hpp"
#include "engine/visual.hpp"
#include "utils/easing.hpp"
#include "utils/graphics.hpp"

namespace rilk {

// 0 < low <= high.
struct IntRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
    friend bool operator==(const IntRange&, const IntRange&) = default;
};

// 0 < low <= high, neither not-a-number.
struct FloatRange {
    double low = 0.0;
    double high = 0.0;
    friend bool operator==(const FloatRange&, const FloatRange&) = default;
};

// Exact names "n", "ne", "e", "se", "s", "sw", "w", "nw", "c"; none for anything else.
std::optional<Anchor> anchor_from_name(std::string_view text);
// The option name of an anchor ("sw").
std::string_view anchor_name(Anchor anchor);

Parsed<Color> parse_color(std::string_view text);  // Color::from_arg
Parsed<Anchor> parse_anchor(std::string_view text);
Parsed<std::int64_t> parse_tab_width(std::string_view text);
Parsed<std::int64_t> parse_canvas_dimension(std::string_view text);
Parsed<std::int64_t> parse_frame_rate(std::string_view text);
Parsed<ExistingColorHandling> parse_existing_color_handling(std::string_view text);
Parsed<Easing> parse_easing(std::string_view text);
Parsed<std::int64_t> parse_positive_int(std::string_view text);
Parsed<std::int64_t> parse_gradient_steps(std::string_view text);
Parsed<std::int64_t> parse_non_negative_int(std::string_view text);
Parsed<double> parse_positive_float(std::string_view text);
Parsed<double> parse_ratio(std::string_view text);
Parsed<double> parse_non_negative_float(std::string_view text);
Parsed<double> parse_unit_float(std::string_view text);
// The text itself when it is exactly one Unicode scalar value.
Parsed<std::string> parse_symbol(std::string_view text);
Parsed<CharacterGroup> parse_character_group(std::string_view text);
Parsed<GradientDirection> parse_gradient_direction(std::string_view text);
Parsed<IntRange> parse_int_range(std::string_view text);
Parsed<FloatRange> parse_float_range(std::string_view text);

// The kinds as option definitions take them. Integer kinds all give std::int64_t and real kinds
// double, so a reader takes any of them the same way.
namespace kinds {
inline ValueKind color() {
    return kind_of<parse_color>();
}
inline ValueKind anchor() {
    return kind_of<parse_anchor>();
}
inline ValueKind tab_width() {
    return kind_of<parse_tab_width>();
}
inline ValueKind canvas_dimension() {
    return kind_of<parse_canvas_dimension>();
}
inline ValueKind frame_rate() {
    return kind_of<parse_frame_rate>();
}
inline ValueKind existing_color_handling() {
    return kind_of<parse_existing_color_handling>();
}
inline ValueKind easing() {
    return kind_of<parse_easing>();
}
inline ValueKind positive_int() {
    return kind_of<parse_positive_int>();
}
inline ValueKind gradient_steps() {
    return kind_of<parse_gradient_steps>();
}
inline ValueKind non_negative_int() {
    return kind_of<parse_non_negative_int>();
}
inline ValueKind positive_float() {
    return kind_of<parse_positive_float>();
}
inline ValueKind ratio() {
    return kind_of<parse_ratio>();
}
inline ValueKind non_negative_float() {
    return kind_of<parse_non_negative_float>();
}
inline ValueKind unit_float() {
    return kind_of<parse_unit_float>();
}
inline ValueKind symbol() {
    return kind_of<parse_symbol>();
}
inline ValueKind character_group() {
    return kind_of<parse_character_group>();
}
inline ValueKind gradient_direction() {
    return kind_of<parse_gradient_direction>();
}
inline ValueKind int_range() {
    return kind_of<parse_int_range>();
}
inline ValueKind float_range() {
    return kind_of<parse_float_range>();
}
// The parser's own readings: any signed 64-bit integer (no range rule), unsigned 64-bit, text.
inline ValueKind integer() {
    return kind_of<read_int_value>();
}
inline ValueKind unsigned_integer() {
    return kind_of<read_uint_value>();
}
inline ValueKind text() {
    return kind_of<read_text_value>();
}
}  // namespace kinds

}  // namespace rilk
