#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "utils/easing.hpp"

namespace {

using rilk::Easing;
using rilk::EasingKind;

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
    EXPECT_EQ(Easing(EasingKind::InSine).ease(1.0), 0.9999999999999999);
    EXPECT_EQ(Easing(EasingKind::InBack).ease(1.0), 0.9999999999999998);
}

TEST(EasingTest, ValuesAtListedPoints) {
    const struct {
        EasingKind kind;
        double t;
        double want;
    } cases[] = {
        {EasingKind::Linear, 0.3, 0.3},
        {EasingKind::InOutQuad, 0.5, 0.5},  // 0.5 takes the second formula
        {EasingKind::InOutQuad, 0.25, 0.125},
        {EasingKind::InQuad, 0.5, 0.25},
        {EasingKind::OutQuad, 0.5, 0.75},
        {EasingKind::InCubic, 0.5, 0.125},
        {EasingKind::InOutCubic, 0.25, 0.0625},
        {EasingKind::InOutQuart, 0.75, 0.96875},
        {EasingKind::InOutQuint, 0.25, 0.015625},
        {EasingKind::InExpo, 0.5, 0.03125},
        {EasingKind::OutExpo, 0.5, 0.96875},
        {EasingKind::InOutExpo, 0.25, 0.015625},
        {EasingKind::InOutExpo, 0.75, 0.984375},
        {EasingKind::OutBounce, 0.5, 0.765625},
        {EasingKind::InBounce, 0.5, 1.0 - 0.765625},
        {EasingKind::InOutBounce, 0.5, 0.5},
        {EasingKind::OutBounce, 0.2, 7.5625 * 0.2 * 0.2},
        {EasingKind::OutBounce, 0.8, 7.5625 * (0.8 - 2.25 / 2.75) * (0.8 - 2.25 / 2.75) + 0.9375},
        {EasingKind::OutBounce, 0.95,
         7.5625 * (0.95 - 2.625 / 2.75) * (0.95 - 2.625 / 2.75) + 0.984375},
        {EasingKind::InOutSine, 0.5, (std::cos(0.5 * M_PI) - 1.0) * -0.5},
        {EasingKind::InCirc, 0.6, 0.19999999999999996},
        {EasingKind::InOutCirc, 0.5, 0.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(Easing(c.kind).ease(c.t), c.want)
            << Easing(c.kind).name() << " at " << c.t;
}

TEST(EasingTest, BackOvershootsAndElasticSwings) {
    EXPECT_GT(Easing(EasingKind::OutBack).ease(0.7), 1.0);
    EXPECT_LT(Easing(EasingKind::InBack).ease(0.3), 0.0);
    EXPECT_LT(Easing(EasingKind::InOutBack).ease(0.1), 0.0);
    EXPECT_GT(Easing(EasingKind::InOutBack).ease(0.9), 1.0);
    EXPECT_GT(Easing(EasingKind::OutElastic).ease(0.1), 1.0);
}

TEST(EasingTest, CubicBezier) {
    const Easing straight = Easing::cubic_bezier(0, 0, 1, 1);
    for (double t : {0.1, 0.25, 0.5, 0.8}) EXPECT_NEAR(straight.ease(t), t, 1e-5) << t;
    EXPECT_EQ(straight.ease(-0.2), 0.0);
    EXPECT_EQ(straight.ease(1.3), 1.0);
    const Easing ease_in_out = Easing::cubic_bezier(0.42, 0.0, 0.58, 1.0);
    EXPECT_NEAR(ease_in_out.ease(0.5), 0.5, 1e-9);  // symmetric curve
    EXPECT_LT(ease_in_out.ease(0.2), 0.2);
    EXPECT_GT(ease_in_out.ease(0.8), 0.8);
}

TEST(EasingTest, FromNameLowersCase) {
    EXPECT_EQ(Easing::from_name("linear"), Easing(EasingKind::Linear));
    EXPECT_EQ(Easing::from_name("IN_OUT_CIRC"), Easing(EasingKind::InOutCirc));
    EXPECT_EQ(Easing::from_name("Out_Bounce"), Easing(EasingKind::OutBounce));
    EXPECT_EQ(Easing::from_name("in_bac\xE2\x84\xAA"), Easing(EasingKind::InBack));  // Kelvin sign
    for (const char* bad :
         {"", "cubic_bezier", "in-sine", " linear", "in_s\xC3\xAFne", "inout_quad"})
        EXPECT_EQ(Easing::from_name(bad), std::nullopt) << bad;
    for (std::int64_t k = 0; k <= 30; ++k) {
        const Easing e(static_cast<EasingKind>(k));
        EXPECT_EQ(Easing::from_name(e.name()), e);
    }
}

TEST(EasedStepperTest, LinearCoversOneItemEveryTenthStep) {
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
        EXPECT_TRUE(v.covered.empty() || v.uncovered.empty());
        uncovered += v.uncovered.size();
        net += static_cast<std::int64_t>(v.covered.size()) -
               static_cast<std::int64_t>(v.uncovered.size());
        EXPECT_GE(s.value, 0.0);
        EXPECT_LE(s.value, 1.0);
    }
    EXPECT_GT(uncovered, 0u);
    EXPECT_EQ(net, 20);
}

TEST(EasedStepperTest, NoItemsGivesEmptyViews) {
    rilk::EasedStepper<int> s(EasingKind::Linear, 4, true, {});
    const auto v = s.step();
    EXPECT_TRUE(v.covered.empty() && v.uncovered.empty());
    EXPECT_EQ(s.value, 0.25);
}

TEST(EasedStepperDeathTest, UnclampedOvershootIsABrokenInvariant) {
    rilk::EasedStepper<int> s(EasingKind::OutBack, 10, false, std::vector<int>(20));
    EXPECT_EXIT(for (int i = 0; i < 10; ++i) s.step(), testing::ExitedWithCode(101),
                "eased stepper index out of range");
}

}  // namespace
