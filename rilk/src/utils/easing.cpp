/*
 * Maps a progress value t to an eased one with a formula per kind, plus two helpers: a piecewise
 * parabola for the bounce family and a root search for control-point curves. A result depends only
 * on kind, control points and t, which is what lets EaseTable reuse it by key. Some curves leave
 * 0..1 on the way, so an EasedStepper over many items needs clamp to keep its index in range. One
 * name table links option text and kinds in both directions.
 */
#include "utils/easing.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>

namespace rilk {

namespace {

constexpr double kPi = std::numbers::pi;

// Indexed by the numeric value of EasingKind, so the order must follow the enum; with two entries
// swapped, an option name would select the other's formula.
constexpr std::array<std::string_view, 32> kNames = {
    "linear",        "in_sine",      "out_sine",    "in_out_sine",    "in_quad",   "out_quad",
    "in_out_quad",   "in_cubic",     "out_cubic",   "in_out_cubic",   "in_quart",  "out_quart",
    "in_out_quart",  "in_quint",     "out_quint",   "in_out_quint",   "in_expo",   "out_expo",
    "in_out_expo",   "in_circ",      "out_circ",    "in_out_circ",    "in_back",   "out_back",
    "in_out_back",   "in_elastic",   "out_elastic", "in_out_elastic", "in_bounce", "out_bounce",
    "in_out_bounce", "cubic_bezier",
};

// Arcs of one parabola (n is d squared), each shifted to meet its neighbour at height 1. The
// second dips to 0.75, the later ones to 0.9375 and 0.984375; at x = 1 the last gives 0.125 *
// 0.125 + 0.984375 = 1.
double bounce(double x) noexcept {
    constexpr double n = 7.5625;
    constexpr double d = 2.75;
    if (x < 1.0 / d) return n * (x * x);
    if (x < 2.0 / d) {
        const double y = x - 1.5 / d;
        return n * (y * y) + 0.75;
    }
    if (x < 2.5 / d) {
        const double y = x - 2.25 / d;
        return n * (y * y) + 0.9375;
    }
    const double y = x - 2.625 / d;
    return n * (y * y) + 0.984375;
}

// The curve gives x and y by a parameter s, so Newton's method first solves x(s) = t, starting
// from s = t, and y(s) is the result. With x1 = 1/3 and x2 = 2/3, x(s) equals s and the first
// round already stops.
double bezier(const Easing& e, double t) noexcept {
    // The ends are exact, and t beyond them is held there, not extrapolated.
    if (t <= 0.0) return 0.0;
    if (t >= 1.0) return 1.0;
    double s = t;
    for (int i = 0; i < 20; ++i) {
        const double u = 1.0 - s;
        const double x = 3.0 * e.x1 * u * u * s + 3.0 * e.x2 * u * s * s + std::pow(s, 3.0);
        const double f = x - t;
        if (std::fabs(f) < 1e-05) break;
        const double dx =
            3.0 * e.x1 * u * u + 6.0 * u * s * (e.x2 - e.x1) + 3.0 * s * s * (1.0 - e.x2);
        // Dividing by a nearly flat slope would throw s far off, so the current s is kept.
        if (std::fabs(dx) < 1e-06) break;
        s = s - f / dx;
    }
    const double u = 1.0 - s;
    return 3.0 * e.y1 * u * u * s + 3.0 * e.y2 * u * s * s + std::pow(s, 3.0);
}

}  // namespace

std::string_view Easing::name() const noexcept {
    const auto k = static_cast<std::int64_t>(kind);
    // A kind cast from some other integer gets an empty name instead of a read past the table.
    if (k < 0 || k >= static_cast<std::int64_t>(kNames.size())) return {};
    return kNames[static_cast<std::size_t>(k)];
}

std::optional<Easing> Easing::from_name(std::string_view text) {
    // Names are ASCII; under the full Unicode lower-case mapping the only other character that
    // lowers to ASCII alone is the Kelvin sign (U+212A), which lowers to 'k'.
    std::string lowered;
    lowered.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= 'A' && c <= 'Z') {
            lowered += static_cast<char>(c - 'A' + 'a');
        } else if (static_cast<unsigned char>(c) < 0x80) {
            lowered += c;
        } else if (text.substr(i, 3) == "\xE2\x84\xAA") {
            lowered += 'k';
            // With the loop's own increment this passes all three bytes of the sign.
            i += 2;
        } else {
            return std::nullopt;
        }
    }
    // Stops before entry 31: a curve needs control points that a name cannot supply, so
    // "cubic_bezier" yields no value.
    for (std::size_t k = 0; k <= 30; ++k)
        if (kNames[k] == lowered) return Easing(static_cast<EasingKind>(k));
    return std::nullopt;
}

double Easing::ease(double t) const noexcept {
    switch (kind) {
        case EasingKind::Linear:
            return t;
        case EasingKind::InSine:
            return 1.0 - std::cos(t * kPi * 0.5);
        case EasingKind::OutSine:
            return std::sin(t * kPi * 0.5);
        case EasingKind::InOutSine:
            return (std::cos(t * kPi) - 1.0) * (-0.5);
        case EasingKind::InQuad:
            return t * t;
        case EasingKind::OutQuad: {
            const double u = 1.0 - t;
            return 1.0 - u * u;
        }
        // The in curve at double speed and half height, then its mirror image: 0.25 gives 0.125,
        // 0.75 gives 0.875, and both halves meet at 0.5. The cubic, quart and quint forms follow
        // the same pattern.
        case EasingKind::InOutQuad: {
            if (t < 0.5) return t * t * 2.0;
            const double u = 2.0 - (t + t);
            return u * u * (-0.5) + 1.0;
        }
        case EasingKind::InCubic:
            return std::pow(t, 3.0);
        case EasingKind::OutCubic:
            return 1.0 - std::pow(1.0 - t, 3.0);
        case EasingKind::InOutCubic:
            if (t < 0.5) return std::pow(t, 3.0) * 4.0;
            return std::pow(2.0 - (t + t), 3.0) * (-0.5) + 1.0;
        case EasingKind::InQuart:
            return std::pow(t, 4.0);
        case EasingKind::OutQuart:
            return 1.0 - std::pow(1.0 - t, 4.0);
        case EasingKind::InOutQuart:
            if (t < 0.5) return std::pow(t, 4.0) * 8.0;
            return std::pow(2.0 - (t + t), 4.0) * (-0.5) + 1.0;
        case EasingKind::InQuint:
            return std::pow(t, 5.0);
        case EasingKind::OutQuint:
            return 1.0 - std::pow(1.0 - t, 5.0);
        case EasingKind::InOutQuint:
            if (t < 0.5) return std::pow(t, 5.0) * 16.0;
            return std::pow(2.0 - (t + t), 5.0) * (-0.5) + 1.0;
        case EasingKind::InExpo:
            // The power never reaches 0: at t = 0 it is 2^-10, about 0.001, so the start is set
            // explicitly. OutExpo has the same gap at t = 1.
            if (t == 0.0) return 0.0;
            return std::exp2(t * 10.0 - 10.0);
        case EasingKind::OutExpo:
            if (t == 1.0) return 1.0;
            return 1.0 - std::exp2(t * (-10.0));
        case EasingKind::InOutExpo:
            if (t == 0.0) return 0.0;
            if (t == 1.0) return 1.0;
            if (t < 0.5) return std::exp2(t * 20.0 - 10.0) * 0.5;
            return (2.0 - std::exp2(10.0 - t * 20.0)) * 0.5;
        case EasingKind::InCirc:
            // Needs t within -1..1; beyond that the root's operand is negative and the result is
            // NaN.
            return 1.0 - std::sqrt(1.0 - t * t);
        case EasingKind::OutCirc: {
            const double u = t - 1.0;
            return std::sqrt(1.0 - u * u);
        }
        case EasingKind::InOutCirc: {
            if (t < 0.5) {
                const double w = t + t;
                return (1.0 - std::sqrt(1.0 - w * w)) * 0.5;
            }
            const double w = 2.0 - (t + t);
            return (std::sqrt(1.0 - w * w) + 1.0) * 0.5;
        }
        case EasingKind::InBack:
            // The coefficients differ by 1, so t = 1 gives 1, while early values go negative: t =
            // 0.5 gives about -0.088.
            return t * t * (-1.70158) + std::pow(t, 3.0) * 2.70158;
        case EasingKind::OutBack: {
            const double u = t - 1.0;
            return u * u * 1.70158 + (std::pow(u, 3.0) * 2.70158 + 1.0);
        }
        case EasingKind::InOutBack: {
            if (t < 0.5) {
                const double w = t + t;
                return (t * 7.189819 - 2.5949095) * (w * w) * 0.5;
            }
            const double v = (t + t) - 2.0;
            return ((v * 3.5949095 + 2.5949095) * (v * v) + 2.0) * 0.5;
        }
        case EasingKind::InElastic:
            // The formula alone would give about -0.0005 at t = 0, since the sine is not zero
            // there.
            if (t == 0.0) return 0.0;
            if (t == 1.0) return 1.0;
            return std::sin((t * 10.0 - 10.75) * (-2.0943951023931953)) *
                   std::exp2(t * 10.0 - 10.0);
        case EasingKind::OutElastic:
            if (t == 0.0) return 0.0;
            if (t == 1.0) return 1.0;
            return std::sin((t * 10.0 - 0.75) * 2.0943951023931953) * std::exp2(t * (-10.0)) + 1.0;
        case EasingKind::InOutElastic: {
            if (t == 0.0) return 0.0;
            if (t == 1.0) return 1.0;
            // At t = 0.5 this sine is -1, so both branches below give 0.5 and join without a jump.
            const double s = std::sin((t * 20.0 - 11.125) * 1.3962634015954636);
            if (t < 0.5) return std::exp2(t * 20.0 - 10.0) * s * (-0.5);
            return std::exp2(10.0 - t * 20.0) * s * 0.5 + 1.0;
        }
        case EasingKind::InBounce:
            return 1.0 - bounce(1.0 - t);
        case EasingKind::OutBounce:
            return bounce(t);
        case EasingKind::InOutBounce:
            // For t = 0.25 this takes bounce(0.5) = 0.765625 and returns 0.1171875.
            if (t < 0.5) return (1.0 - bounce(1.0 - (t + t))) * 0.5;
            return (bounce((t + t) - 1.0) + 1.0) * 0.5;
        case EasingKind::CubicBezier:
            return bezier(*this, t);
    }
    // Reached only when kind holds a value outside the enumerators, as the switch returns for each
    // named one.
    invariant_stop("unknown easing kind");
}

}  // namespace rilk
