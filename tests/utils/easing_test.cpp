/*
 * Checks easing curves, a table that remembers eased values, and a stepper that turns a curve into
 * items covered and uncovered. The curves are compared with a second copy of their formulas kept
 * here, over progress points placed around each branch, and the comparison is by bits so that even
 * a change in rounding shows. The kind's number from 0 to 30 links the two sides: it is cast to
 * the enum for the library and picks the case in the local switch. Table results are compared with
 * direct easing, and stepper results by counting items over a whole run.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "utils/easing.hpp"

namespace {

using rilk::Easing;
using rilk::EasingKind;

// The tolerances are needed because sine, cosine and decimal constants do not land exactly on the
// ends.
TEST(EasingTest, EveryNamedKindRunsFromZeroToOne) {
    for (std::int64_t k = 0; k <= 30; ++k) {
        const Easing e(static_cast<EasingKind>(k));
        EXPECT_NEAR(e.ease(0.0), 0.0, 1e-15) << e.name();
        EXPECT_NEAR(e.ease(1.0), 1.0, 3e-16) << e.name();
    }
    // Explicit end tests make these exact.
    for (EasingKind k : {EasingKind::InExpo, EasingKind::OutExpo, EasingKind::InOutExpo,
                         EasingKind::InElastic, EasingKind::OutElastic, EasingKind::InOutElastic}) {
        EXPECT_EQ(Easing(k).ease(0.0), 0.0);
        EXPECT_EQ(Easing(k).ease(1.0), 1.0);
    }
    // Cosine of the rounded half pi is about 6e-17 instead of zero, and the subtraction from 1
    // then lands one step below 1. Rearranging the library's formula could change this last digit.
    EXPECT_EQ(Easing(EasingKind::InSine).ease(1.0), 0.9999999999999999);
    EXPECT_EQ(Easing(EasingKind::InBack).ease(1.0), 0.9999999999999998);
}

// The formulas as written, operation by operation, for bit-for-bit comparison.
double bounce(double x) {
    // Four parabolas of the same steepness are joined at 1/d, 2/d and 2.5/d, each shifted to its
    // own low point and lifted. For x = 0.5 the second applies: y is about -0.04545, n * y * y is
    // 0.015625, and the result is 0.765625.
    const double n = 7.5625;
    const double d = 2.75;
    if (x < 1.0 / d) return n * (x * x);
    if (x < 2.0 / d) {
        const double y = x + -(1.5 / d);
        return n * (y * y) + 0.75;
    }
    if (x < 2.5 / d) {
        const double y = x + -(2.25 / d);
        return n * (y * y) + 0.9375;
    }
    const double y = x + -(2.625 / d);
    return n * (y * y) + 0.984375;
}

// The case numbers must stay in the order of the EasingKind values. Keep the order of operations
// too: floating-point sums and products depend on grouping, and the results are compared bit by
// bit.
double reference(std::int64_t code, double t) {
    const double pi = M_PI;
    // Doubled progress lets the second half of the in-out kinds use 2 - t2, which falls from 1 to
    // 0 as t goes from 0.5 to 1.
    const double t2 = t + t;
    switch (code) {
        case 0:
            return t;
        case 1:
            return 1 - std::cos(t * pi * 0.5);
        case 2:
            return std::sin(t * pi * 0.5);
        case 3:
            return (std::cos(t * pi) - 1) * (-0.5);
        case 4:
            return t * t;
        case 5:
            return 1 - (1 - t) * (1 - t);
        case 6:
            return t < 0.5 ? t * t * 2 : (2 - t2) * (2 - t2) * (-0.5) + 1;
        case 7:
            return std::pow(t, 3);
        case 8:
            return 1 - std::pow(1 - t, 3);
        case 9:
            return t < 0.5 ? std::pow(t, 3) * 4 : std::pow(2 - t2, 3) * (-0.5) + 1;
        case 10:
            return std::pow(t, 4);
        case 11:
            return 1 - std::pow(1 - t, 4);
        case 12:
            // At t = 0.75, 2 - t2 is 0.5 and its fourth power 0.0625; times -0.5 plus 1 gives
            // 0.96875.
            return t < 0.5 ? std::pow(t, 4) * 8 : std::pow(2 - t2, 4) * (-0.5) + 1;
        case 13:
            return std::pow(t, 5);
        case 14:
            return 1 - std::pow(1 - t, 5);
        case 15:
            return t < 0.5 ? std::pow(t, 5) * 16 : std::pow(2 - t2, 5) * (-0.5) + 1;
        case 16:
            // Without the test for zero the curve would start at 2^-10, about 0.001, instead of 0.
            return t == 0 ? 0 : std::exp2(t * 10 - 10);
        case 17:
            return t == 1 ? 1 : 1 - std::exp2(t * (-10));
        case 18:
            if (t == 0) return 0;
            if (t == 1) return 1;
            return t < 0.5 ? std::exp2(t * 20 - 10) * 0.5 : (2 - std::exp2(10 - t * 20)) * 0.5;
        case 19:
            return 1 - std::sqrt(1 - t * t);
        // The root is real only while t lies between -1 and 1; beyond that it yields NaN.
        case 20:
            return std::sqrt(1 - (t - 1) * (t - 1));
        case 21:
            return t < 0.5 ? (1 - std::sqrt(1 - t2 * t2)) * 0.5
                           : (std::sqrt(1 - (2 - t2) * (2 - t2)) + 1) * 0.5;
        case 22:
            // The two factors add up to 1, which brings the curve to about 1 at the end. Early on
            // the negative square outweighs the cube: t = 0.3 gives about -0.08.
            return t * t * (-1.70158) + std::pow(t, 3) * 2.70158;
        case 23: {
            const double u = t - 1;
            // The inner brackets make the cube and the 1 add up first; dropping them could alter
            // the last bit.
            return u * u * 1.70158 + (std::pow(u, 3) * 2.70158 + 1);
        }
        case 24: {
            if (t < 0.5) return (t * 7.189819 - 2.5949095) * (t2 * t2) * 0.5;
            const double v = t2 - 2;
            return ((v * 3.5949095 + 2.5949095) * (v * v) + 2) * 0.5;
        }
        case 25:
            if (t == 0) return 0;
            if (t == 1) return 1;
            return std::sin((t * 10 - 10.75) * (-2.0943951023931953)) * std::exp2(t * 10 - 10);
        case 26:
            if (t == 0) return 0;
            if (t == 1) return 1;
            return std::sin((t * 10 - 0.75) * 2.0943951023931953) * std::exp2(t * (-10)) + 1;
        case 27: {
            if (t == 0) return 0;
            if (t == 1) return 1;
            const double s = std::sin((t * 20 - 11.125) * 1.3962634015954636);
            return t < 0.5 ? std::exp2(t * 20 - 10) * s * (-0.5)
                           : std::exp2(10 - t * 20) * s * 0.5 + 1;
        }
        case 28:
            // The in form is the out form turned around: progress is mirrored, and so is the
            // result.
            return 1 - bounce(1 - t);
        case 29:
            return bounce(t);
        case 30:
            return t < 0.5 ? (1 - bounce(1 - t2)) * 0.5 : (bounce(t2 - 1) + 1) * 0.5;
    }
    // An unknown code gives NaN, so a kind added to the loops without a formula here does not pass
    // unnoticed.
    return std::nan("");
}

// Finds the curve parameter s whose x equals the progress t by Newton's method, then returns y at
// that s. The end tests come first, so progress outside 0 to 1 is held at 0 or 1 whatever the
// controls are.
double reference_bezier(double x1, double y1, double x2, double y2, double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    double s = t;
    for (int i = 0; i < 20; ++i) {
        const double u = 1 - s;
        const double x = 3 * x1 * u * u * s + 3 * x2 * u * s * s + std::pow(s, 3);
        const double dx = 3 * x1 * u * u + 6 * u * s * (x2 - x1) + 3 * s * s * (1 - x2);
        const double f = x - t;
        // The search stops once x is within 1e-05 of t, so the result is approximate. With
        // controls 0.42, 0, 0.58, 1 and t = 0.5 the first guess already gives x = 0.5, and y is
        // 0.5.
        if (std::fabs(f) < 1e-05) break;
        // A nearly flat x would make the Newton step huge, so the current s is kept instead.
        if (std::fabs(dx) < 1e-06) break;
        s = s - f / dx;
    }
    const double u = 1 - s;
    return 3 * y1 * u * u * s + 3 * y2 * u * s * s + std::pow(s, 3);
}

// Plain comparison calls 0.0 and -0.0 equal and NaN unequal to itself; comparing the bits tells
// the zeros apart and lets equal NaNs match.
std::uint64_t bits(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// Progress points on both sides of every branch: the halves, the bounce thresholds, the ends.
const double kPoints[] = {0.0,
                          1.0,
                          0.5,
                          0.49999999999999994,
                          0.5000000000000001,
                          0.25,
                          0.75,
                          0.1,
                          0.3,
                          0.7,
                          0.9,
                          1.0 / 3.0,
                          0.123456789,
                          0.36363636363636365,
                          0.7272727272727273,
                          0.9090909090909091,
                          0.95,
                          0.999,
                          1e-9};

TEST(EasingTest, EveryKindFollowsItsFormulaBitForBit) {
    for (std::int64_t k = 0; k <= 30; ++k) {
        const Easing e(static_cast<EasingKind>(k));
        for (const double t : kPoints)
            EXPECT_EQ(bits(e.ease(t)), bits(reference(k, t)))
                << e.name() << " at " << t << ": " << e.ease(t) << " vs " << reference(k, t);
    }
    // The last curve has a y control above 1, which is allowed since only x has to follow the
    // progress.
    const double controls[][4] = {{0, 0, 1, 1}, {0.42, 0.0, 0.58, 1.0}, {0.05, 0.9, 0.1, 1.05}};
    for (const auto& c : controls) {
        const Easing e = Easing::cubic_bezier(c[0], c[1], c[2], c[3]);
        for (const double t : kPoints)
            EXPECT_EQ(bits(e.ease(t)), bits(reference_bezier(c[0], c[1], c[2], c[3], t)))
                << "bezier " << c[0] << "," << c[1] << "," << c[2] << "," << c[3] << " at " << t;
    }
}

// The expected values are exact binary fractions worked out by hand: InExpo at 0.5 is 2^(5 - 10) =
// 0.03125.
TEST(EasingTest, WorkedValues) {
    const struct {
        EasingKind kind;
        double t;
        double want;
    } cases[] = {
        {EasingKind::InOutQuad, 0.5, 0.5},  // 0.5 takes the second formula
        {EasingKind::OutBounce, 0.5, 0.765625},  {EasingKind::InOutBounce, 0.5, 0.5},
        {EasingKind::InExpo, 0.5, 0.03125},      {EasingKind::OutExpo, 0.5, 0.96875},
        {EasingKind::InOutExpo, 0.25, 0.015625}, {EasingKind::InOutQuart, 0.75, 0.96875},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bits(Easing(c.kind).ease(c.t)), bits(c.want))
            << Easing(c.kind).name() << " at " << c.t;
}

// Users of these kinds must cope with values outside 0 to 1. OutBack at 0.7 gives about 1.08, and
// OutElastic at 0.1 gives about 1.25.
TEST(EasingTest, BackOvershootsAndElasticSwings) {
    EXPECT_GT(Easing(EasingKind::OutBack).ease(0.7), 1.0);
    EXPECT_LT(Easing(EasingKind::InBack).ease(0.3), 0.0);
    EXPECT_LT(Easing(EasingKind::InOutBack).ease(0.1), 0.0);
    EXPECT_GT(Easing(EasingKind::InOutBack).ease(0.9), 1.0);
    EXPECT_GT(Easing(EasingKind::OutElastic).ease(0.1), 1.0);
}

TEST(EasingTest, CubicBezier) {
    const Easing straight = Easing::cubic_bezier(0, 0, 1, 1);
    // On this curve x and y are the same polynomial, so the error in y is the error in x at which
    // the solver stops, hence the tolerance of 1e-5.
    for (double t : {0.1, 0.25, 0.5, 0.8}) EXPECT_NEAR(straight.ease(t), t, 1e-5) << t;
    EXPECT_EQ(straight.ease(-0.2), 0.0);
    EXPECT_EQ(straight.ease(1.3), 1.0);
    const Easing ease_in_out = Easing::cubic_bezier(0.42, 0.0, 0.58, 1.0);
    EXPECT_NEAR(ease_in_out.ease(0.5), 0.5, 1e-9);  // symmetric curve
    EXPECT_LT(ease_in_out.ease(0.2), 0.2);
    EXPECT_GT(ease_in_out.ease(0.8), 0.8);
}

// The table answers from a slot only for the same progress bits and kind: interleaved step
// counts of several kinds (enough values that slots are shared and replaced), and Bezier curves
// that differ only in their controls, more of them than the table keeps, each get exactly what
// easing them afresh gives.
TEST(EaseTableTest, GivesTheBitsOfEasingAfresh) {
    // A single table serves the whole test, so a value left by one kind or step count could
    // wrongly answer for another.
    rilk::EaseTable table;
    const Easing kinds[] = {Easing(EasingKind::InExpo),
                            Easing(EasingKind::OutExpo),
                            Easing(EasingKind::InOutSine),
                            Easing(EasingKind::OutBack),
                            Easing::cubic_bezier(0.42, 0.0, 0.58, 1.0),
                            Easing::cubic_bezier(0.1, 0.7, 0.9, 0.2),
                            Easing::cubic_bezier(0.1, 0.7, 0.9, 0.3),
                            Easing::cubic_bezier(0.0, 1.6, 1.0, -0.2),
                            Easing::cubic_bezier(0.0, 1.6, 1.0, 0.1),
                            Easing::cubic_bezier(0.25, 0.1, 0.25, 1.0)};
    // Some progress values repeat, such as 1/1, 2/2 and 3/3, and some exceed 1, such as 3/1, so
    // both reuse and out-of-range input are covered.
    for (int step = 1; step <= 3; ++step) {
        for (std::int64_t total = 1; total <= 1500; ++total) {
            const double t = static_cast<double>(step) / static_cast<double>(total);
            for (const Easing& e : kinds) {
                const double got = table.ease(e, t);
                ASSERT_EQ(std::bit_cast<std::uint64_t>(got),
                          std::bit_cast<std::uint64_t>(e.ease(t)))
                    << static_cast<int>(e.kind) << " " << t;
            }
        }
    }
    // The two zeros compare equal but have different bits, and 1.25 lies past the end of the
    // curve.
    for (const double t : {0.0, -0.0, 1.0, 1.25}) {
        for (const Easing& e : kinds) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(table.ease(e, t)),
                      std::bit_cast<std::uint64_t>(e.ease(t)))
                << static_cast<int>(e.kind) << " " << t;
        }
    }
}

TEST(EasingTest, FromNameLowersCase) {
    EXPECT_EQ(Easing::from_name("linear"), Easing(EasingKind::Linear));
    EXPECT_EQ(Easing::from_name("IN_OUT_CIRC"), Easing(EasingKind::InOutCirc));
    EXPECT_EQ(Easing::from_name("Out_Bounce"), Easing(EasingKind::OutBounce));
    // Unicode lower-casing turns U+212A into a plain k, so the name reads in_back; lowering ASCII
    // alone would miss it.
    EXPECT_EQ(Easing::from_name("in_bac\xE2\x84\xAA"), Easing(EasingKind::InBack));  // Kelvin sign
    // Names are matched whole: spaces are not trimmed and a hyphen does not count as an
    // underscore. The name cubic_bezier is refused, as it brings no control points.
    for (const char* bad :
         {"", "cubic_bezier", "in-sine", " linear", "in_s\xC3\xAFne", "inout_quad"})
        EXPECT_EQ(Easing::from_name(bad), std::nullopt) << bad;
    for (std::int64_t k = 0; k <= 30; ++k) {
        const Easing e(static_cast<EasingKind>(k));
        EXPECT_EQ(Easing::from_name(e.name()), e);
    }
}

TEST(EasedStepperTest, LinearCoversOneItemEveryTenthStep) {
    // The arguments are the curve, the number of steps, whether to clamp the eased value to 0 to
    // 1, and the items. Step 10 of 100 gives 0.1 of ten items, so item 0 is covered then.
    rilk::EasedStepper<int> s(EasingKind::Linear, 100, true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::vector<int> covered;
    for (int step = 1; step <= 100; ++step) {
        const auto v = s.step();
        EXPECT_TRUE(v.uncovered.empty());
        if (step % 10 == 0) {
            ASSERT_EQ(v.covered.size(), 1u) << step;
            EXPECT_EQ(v.covered[0], step / 10 - 1);
        } else {
            EXPECT_TRUE(v.covered.empty()) << step;
        }
        covered.insert(covered.end(), v.covered.begin(), v.covered.end());
    }
    EXPECT_EQ(covered.size(), 10u);
    // Further calls after the last step must return empty views and leave the stepper's state as
    // it was.
    const double delta = s.delta;
    const auto after = s.step();
    EXPECT_TRUE(after.covered.empty());
    EXPECT_TRUE(after.uncovered.empty());
    EXPECT_EQ(s.delta, delta);
    EXPECT_EQ(s.steps_taken, 100);
    EXPECT_EQ(s.value, 1.0);
}

TEST(EasedStepperTest, ClampedFallUncoversItems) {
    // out_elastic swings back below its previous value; the clamp keeps indices in the list.
    rilk::EasedStepper<int> s(EasingKind::OutElastic, 100, true, std::vector<int>(20));
    std::size_t uncovered = 0;
    std::int64_t net = 0;
    for (int i = 0; i < 100; ++i) {
        const auto v = s.step();
        // A single step moves the edge one way, so it never both covers and uncovers.
        EXPECT_TRUE(v.covered.empty() || v.uncovered.empty());
        uncovered += v.uncovered.size();
        // The sizes are unsigned, so they are cast before subtracting; a step that uncovers one
        // item must count as -1 and not wrap around.
        net += static_cast<std::int64_t>(v.covered.size()) -
               static_cast<std::int64_t>(v.uncovered.size());
        EXPECT_GE(s.value, 0.0);
        EXPECT_LE(s.value, 1.0);
    }
    // Proves that the curve really fell during the run. Items taken back are covered again later,
    // so the net count still ends at all 20, and a user of the stepper may meet an item more than
    // once.
    EXPECT_GT(uncovered, 0u);
    EXPECT_EQ(net, 20);
}

// An empty list is allowed, and the eased value still advances: one step of four gives 0.25.
TEST(EasedStepperTest, NoItemsGivesEmptyViews) {
    rilk::EasedStepper<int> s(EasingKind::Linear, 4, true, {});
    const auto v = s.step();
    EXPECT_TRUE(v.covered.empty() && v.uncovered.empty());
    EXPECT_EQ(s.value, 0.25);
}

// Without the clamp, OutBack reaches about 1.088 at half way, which is about 21.75 of 20 items.
// The stepper ends the process instead of reading past the list, so overshooting kinds need the
// clamp.
TEST(EasedStepperDeathTest, UnclampedOvershootIsABrokenInvariant) {
    rilk::EasedStepper<int> s(EasingKind::OutBack, 10, false, std::vector<int>(20));
    EXPECT_EXIT(for (int i = 0; i < 10; ++i) s.step(), testing::ExitedWithCode(101),
                "eased stepper index out of range");
}

}  // namespace
