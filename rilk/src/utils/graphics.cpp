/*
 * Turns texts, xterm codes and channel values into Color values and spreads them over gradients.
 * Each way of making a Color fills in its written form, its hex text and its channels together, so
 * later arithmetic needs only rgb. Gradient::make interpolates stops into a spectrum,
 * color_at_fraction picks one entry of it, and coordinate_color_map does so for the cells of a
 * rectangle. CoordinateColorMap::get reads that grid back and depends on the order in which the
 * cells were pushed. Bad input comes back as an error, while a broken internal assumption ends the
 * process.
 */
#include "utils/graphics.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "utils/invariant.hpp"
#include "utils/numeric.hpp"
#include "utils/pause_point.hpp"

namespace rilk {

namespace {

constexpr std::string_view kParseMessage =
    "Invalid color value. Color must be an XTerm-256 color code or an RGB hex color string. "
    "Example: 255 or 'ffffff' or '#ffffff'";

std::string_view strip_hashes(std::string_view text) noexcept {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    return text;
}

bool is_hex_digit(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An int64 takes at most 20 characters with its sign, so the buffer always suffices and r.ec needs
// no check.
void append_decimal(std::string& out, std::int64_t v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

}  // namespace

HexText::HexText(std::string_view text) noexcept {
    const std::size_t n = text.size() < kCapacity ? text.size() : kCapacity;
    for (std::size_t i = 0; i < n; ++i) bytes_[i] = text[i];
    len_ = static_cast<std::uint8_t>(n);
}

std::string ColorArg::debug_string() const {
    std::string out;
    if (kind == Kind::Xterm) {
        out = "Xterm(";
        append_decimal(out, code);
        out += ')';
    } else {
        out = "Hex(\"";
        out += hex.view();
        out += "\")";
    }
    return out;
}

std::string Color::debug_string() const {
    std::string out = "Color { color_arg: ";
    out += color_arg.debug_string();
    out += ", xterm_color: ";
    if (xterm_color) {
        out += "Some(";
        append_decimal(out, *xterm_color);
        out += ')';
    } else {
        out += "None";
    }
    out += ", rgb_color: \"";
    out += rgb_color.view();
    out += "\" }";
    return out;
}

bool is_hex_color(std::string_view text) noexcept {
    std::string_view rest = text;
    while (!rest.empty() && rest.front() == '#') rest.remove_prefix(1);
    if (rest.size() != 6 && rest.size() != 7) return false;
    const std::string_view digits = strip_hashes(text);
    if (digits.empty()) return false;
    for (char c : digits)
        if (!is_hex_digit(c)) return false;
    return true;
}

Result<Color> Color::parse(std::string_view text) {
    // With the '#' gone before the test, only 6 or 7 hex digits pass, which fit in HexText. A
    // seventh digit stays in the text but does not affect rgb.
    const std::string_view t = strip_hashes(text);
    if (!is_hex_color(t)) return make_error(std::string(kParseMessage));
    Color c;
    c.color_arg = ColorArg::hex_text(t);
    c.rgb_color = HexText(t);
    c.rgb = hex_pairs_to_rgb(t);
    return c;
}

// A uint8_t cannot leave the 256-entry palette. The result differs from a hex colour with the same
// channels: from_xterm(196) and parse("ff0000") compare unequal because their written forms do.
Color Color::from_xterm(std::uint8_t code) {
    const std::string_view text = xterm_palette_texts()[code];
    Color c;
    c.color_arg = ColorArg::xterm(code);
    c.xterm_color = code;
    c.rgb_color = HexText(text);
    c.rgb = hex_pairs_to_rgb(text);
    return c;
}

Result<Color> Color::from_arg(std::string_view text) {
    if (text.size() >= 4) return parse(text);
    auto invalid = [&] { return make_error("invalid color value: '" + std::string(text) + "'"); };
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return invalid();
    // At most three digits get here, so value peaks at 999 and cannot overflow. Leading zeros are
    // accepted: "007" is code 7.
    unsigned value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return invalid();
        value = value * 10 + static_cast<unsigned>(ch - '0');
    }
    if (value > 255) return invalid();
    return from_xterm(static_cast<std::uint8_t>(value));
}

Color Color::from_rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    constexpr char digits[] = "0123456789abcdef";
    const char text[6] = {digits[r >> 4],  digits[r & 0xf], digits[g >> 4],
                          digits[g & 0xf], digits[b >> 4],  digits[b & 0xf]};
    const std::string_view view(text, 6);
    Color c;
    c.color_arg = ColorArg::hex_text(view);
    c.rgb_color = HexText(view);
    c.rgb = Rgb{r, g, b};
    return c;
}

// Converts to hue, saturation and lightness, scales the lightness and converts back. For ff0000
// and factor 0.5, l is 0.5, s is 1 and h is 0; l2 becomes 0.25, q 0.5 and p 0, so red is 127.5,
// rounded to 128, giving 800000. The result is in hex form even for an xterm colour.
Color scale_lightness(const Color& color, double factor) {
    const double r = color.rgb.r / 255.0;
    const double g = color.rgb.g / 255.0;
    const double b = color.rgb.b / 255.0;
    const double mx = std::max(r, std::max(g, b));
    const double mn = std::min(r, std::min(g, b));
    const double l = 0.5 * (mx + mn);
    double l2 = l * factor;
    // NaN would fail both comparisons below and reach the integer conversion in channel, so it is
    // replaced first.
    if (std::isnan(l2)) {
        l2 = 1.0;
    } else {
        if (l2 > 1.0) l2 = 1.0;
        if (l2 < 0.0) l2 = 0.0;
    }
    double nr = l2, ng = l2, nb = l2;
    // Equal channels make a grey without hue: all three results stay at l2, and d, which would be
    // zero, divides nothing.
    if (mx != mn) {
        const double d = mx - mn;
        // Neither divisor can be zero here: that would take pure white or pure black, and both
        // have mx == mn.
        const double s = l > 0.5 ? d / (2.0 - mx - mn) : d / (mx + mn);
        double h;
        if (mx == r) {
            // h counts sixths of the colour circle from red; adding 6 when g < b keeps it from
            // going negative.
            h = (g - b) / d + (g < b ? 6.0 : 0.0);
        } else if (mx == g) {
            h = (b - r) / d + 2.0;
        } else {
            h = (r - g) / d + 4.0;
        }
        h = h / 6.0;
        const double q = l2 < 0.5 ? l2 * (1.0 + s) : l2 + s - l2 * s;
        const double p = 2.0 * l2 - q;
        auto hue = [&](double t) {
            if (t < 0.0) t += 1.0;
            if (t > 1.0) t -= 1.0;
            if (t < 1.0 / 6.0) return p + (q - p) * 6.0 * t;
            if (t < 1.0 / 2.0) return q;
            if (t < 2.0 / 3.0) return p + (q - p) * (2.0 / 3.0 - t) * 6.0;
            return p;
        };
        nr = hue(h + 1.0 / 3.0);
        ng = hue(h);
        nb = hue(h - 1.0 / 3.0);
    }
    auto channel = [](double v) { return static_cast<std::uint8_t>(round_half_even(v * 255.0)); };
    return Color::from_rgb(channel(nr), channel(ng), channel(nb));
}

const Color* CoordinateColorMap::get(Coord coord) const noexcept {
    const std::int64_t dc = coord.column - min_column;
    const std::int64_t dr = coord.row - min_row;
    if (dc < 0 || dr < 0) return nullptr;
    const auto c = static_cast<std::uint64_t>(dc);
    const auto r = static_cast<std::uint64_t>(dr);
    if (c >= width || r >= height) return nullptr;
    // Must match the push order in coordinate_color_map. In a rectangle 3 wide and 2 high, the
    // cell at offset column 2, row 0 is entry 2 * 2 + 0 = 4 by columns but 0 * 3 + 2 = 2 by rows.
    const std::uint64_t i = column_major ? c * height + r : r * width + c;
    check_index(static_cast<std::size_t>(i), colors.size());
    return &colors[static_cast<std::size_t>(i)];
}

Result<Gradient> Gradient::make(const std::vector<Color>& stops,
                                const std::vector<std::int64_t>& steps, bool check_steps,
                                bool looping) {
    if (stops.empty()) return make_error("At least one stop must be provided.");
    if (steps.empty()) invariant_stop("gradient built without step counts");
    if (check_steps)
        for (std::int64_t s : steps)
            if (s < 1) return make_error("Steps must be greater than 0.");
    Gradient out;
    // A single stop is repeated steps[0] times in its written form, and looping changes nothing.
    // With check_steps off, a count below 1 leaves the spectrum empty.
    if (stops.size() == 1) {
        for (std::int64_t i = 0; i < steps[0]; ++i) out.spectrum.push_back(stops[0]);
        return out;
    }
    std::vector<Color> s = stops;
    if (looping) s.push_back(stops[0]);
    const std::size_t k = s.size() - 1;
    for (std::size_t i = 0; i < k; ++i) {
        // Spans past the end of steps reuse the last count; surplus counts are ignored.
        const std::int64_t span = i < steps.size() ? steps[i] : steps.back();
        if (span < 1) {
            std::string msg = "Invalid steps: ";
            append_decimal(msg, span);
            msg += " | Steps must be greater than 0.";
            return make_error(std::move(msg));
        }
        const Rgb a = s[i].rgb;
        const Rgb b = s[i + 1].rgb;
        // The change per step is rounded down: 0 to 255 over 4 steps gives 0, 63, 126, 189, and
        // 255 to 0 gives 255, 191, 127, 63. The exact end stop follows.
        const std::int64_t qr = floor_div(std::int64_t{b.r} - a.r, span);
        const std::int64_t qg = floor_div(std::int64_t{b.g} - a.g, span);
        const std::int64_t qb = floor_div(std::int64_t{b.b} - a.b, span);
        // Rounding down can overshoot on a falling channel: 255 to 0 over 300 steps moves by -1
        // and would reach -1 at j = 256.
        auto limit = [](std::int64_t v) {
            return static_cast<std::uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        };
        // Later spans start at 1 because the span before already pushed their first stop, so steps
        // 3 and 2 give 4 + 2 = 6 entries. The very first entry is rebuilt from channels and so has
        // hex form even for an xterm stop.
        for (std::int64_t j = out.spectrum.empty() ? 0 : 1; j < span; ++j) {
            out.spectrum.push_back(
                Color::from_rgb(limit(a.r + j * qr), limit(a.g + j * qg), limit(a.b + j * qb)));
        }
        out.spectrum.push_back(s[i + 1]);
    }
    return out;
}

Result<Color> Gradient::color_at_fraction(double fraction) const {
    // The negated form also rejects NaN, which fails every comparison.
    if (!(fraction >= 0.0 && fraction <= 1.0))
        return make_error("Fraction must be 0 <= fraction <= 1.");
    if (spectrum.empty()) invariant_stop("colour taken from an empty gradient");
    const std::size_t n = spectrum.size();
    const double nd = static_cast<double>(n);
    // Finds the first i with fraction <= (i + 1) / n. With 4 entries, 0.5 starts at 2 and steps
    // back to 1, since 0.5 <= 2/4. The loops also correct rounding in the product.
    std::size_t i = static_cast<std::size_t>(fraction * nd);
    if (i > n - 1) i = n - 1;
    while (i > 0 && fraction <= static_cast<double>(i) / nd) --i;
    while (i + 1 < n && fraction > static_cast<double>(i + 1) / nd) ++i;
    return spectrum[i];
}

Result<CoordinateColorMap> Gradient::coordinate_color_map(std::int64_t min_row,
                                                          std::int64_t max_row,
                                                          std::int64_t min_column,
                                                          std::int64_t max_column,
                                                          GradientDirection direction) const {
    if (min_row <= 0 || max_row <= 0 || min_column <= 0 || max_column <= 0)
        return make_error("max_row and max_column must be greater than 0.");
    if (max_row < min_row || max_column < min_column)
        return make_error(
            "min_row and min_column must be less than or equal to max_row and max_column.");
    CoordinateColorMap map;
    map.min_row = min_row;
    map.min_column = min_column;
    map.width = static_cast<std::uint64_t>(max_column - min_column) + 1;
    map.height = static_cast<std::uint64_t>(max_row - min_row) + 1;
    map.column_major = direction == GradientDirection::Horizontal;
    const std::uint64_t w = map.width;
    const std::uint64_t h = map.height;
    if (h != 0 && w > std::numeric_limits<std::uint64_t>::max() / h)
        invariant_stop("gradient canvas is too large");
    map.coords.reserve(static_cast<std::size_t>(w * h));
    map.colors.reserve(static_cast<std::size_t>(w * h));
    const double wd = static_cast<double>(w);
    const double hd = static_cast<double>(h);
    // Half the diagonal with rows counted double. The far corner lies exactly this far from the
    // centre, so its fraction is 1, the largest that color_at_fraction accepts: for 4 by 2 cells
    // both are sqrt(8).
    const double radial_norm = 0.5 * std::sqrt((2.0 * hd) * (2.0 * hd) + wd * wd);
    const double diagonal_norm = wd + 2.0 * hd;

    // c and r count from 1, so the first of 4 rows has fraction 0.25 and the last has 1.
    auto fraction = [&](std::uint64_t c, std::uint64_t r) {
        const double cd = static_cast<double>(c);
        const double rd = static_cast<double>(r);
        switch (direction) {
            case GradientDirection::Vertical:
                return rd / hd;
            case GradientDirection::Horizontal:
                return cd / wd;
            case GradientDirection::Radial: {
                const double dc = cd - wd * 0.5;
                const double dr = (rd - hd * 0.5) * 2.0;
                return std::sqrt(dc * dc + dr * dr) / radial_norm;
            }
            case GradientDirection::Diagonal:
                return (cd + 2.0 * rd) / diagonal_norm;
        }
        return 0.0;
    };
    // A vertical or horizontal gradient has one fraction for a whole row or column: its colour
    // is looked up once. Equal fractions give equal colours.
    bool have_last = false;
    double last_fraction = 0.0;
    std::size_t last_at = 0;
    auto add = [&](std::uint64_t c, std::uint64_t r) -> Result<void> {
        const double f = fraction(c, r);
        map.coords.push_back(Coord{min_column + static_cast<std::int64_t>(c) - 1,
                                   min_row + static_cast<std::int64_t>(r) - 1});
        if (have_last && f == last_fraction) {
            map.colors.push_back(map.colors[last_at]);
            return {};
        }
        Result<Color> color = color_at_fraction(f);
        if (!color) return make_error(color.error());
        have_last = true;
        last_fraction = f;
        last_at = map.colors.size();
        map.colors.push_back(*color);
        return {};
    };
    // A build made ahead may pause between rows or columns: a large canvas has tens of
    // thousands of cells.
    if (map.column_major) {
        // Going down each column keeps the equal fractions of a horizontal gradient adjacent, as
        // add compares only with the last fraction it looked up.
        for (std::uint64_t c = 1; c <= w; ++c) {
            pause_point();
            for (std::uint64_t r = 1; r <= h; ++r)
                if (Result<void> res = add(c, r); !res) return make_error(res.error());
        }
    } else {
        for (std::uint64_t r = 1; r <= h; ++r) {
            pause_point();
            for (std::uint64_t c = 1; c <= w; ++c)
                if (Result<void> res = add(c, r); !res) return make_error(res.error());
        }
    }
    return map;
}

}  // namespace rilk
