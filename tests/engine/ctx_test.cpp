/*
 * Pins down what EngineCtx::create hands back: on good input a context with no random words drawn,
 * no active characters and a clock at zero, on bad input the terminal's own error text, and
 * separately that a real-time clock started in the future reads zero.
 */
#include "engine/ctx.hpp"

#include <gtest/gtest.h>

namespace rilk {
namespace {

TerminalConfig host_like() {
    TerminalConfig c;
    c.canvas_width = 10;
    c.canvas_height = 3;
    c.ignore_terminal_dimensions = true;
    return c;
}

TEST(EngineCtx, BuildsWithoutDrawingOrActivating) {
    struct Case {
        const char* text;
        bool has_colors;
    };
    // A colour sequence counts once a symbol follows it: the red after x colours nothing and
    // leaves the flag false, while a background under a blank sets it.
    for (const auto& c : std::vector<Case>{{"plain", false},
                                           {"a\x1b[31mb", true},
                                           {"\x1b[44m \x1b[0mx", true},
                                           {"x\x1b[31m", false}}) {
        auto ctx = EngineCtx::create(c.text, host_like(), Rng::from_seed(1),
                                     Clock::virtual_clock(0.0, 1.0 / 120));
        ASSERT_TRUE(ctx) << c.text;
        EXPECT_EQ(ctx.value().input_has_colors, c.has_colors) << c.text;
        EXPECT_EQ(ctx.value().active.count, 0u);
        EXPECT_EQ(ctx.value().rng.index(), Rng::kBufferWords);  // nothing drawn yet
        EXPECT_DOUBLE_EQ(ctx.value().clock.run_time(), 0.0);
    }
}

TEST(EngineCtx, PassesTheTerminalErrorThrough) {
    auto ctx = EngineCtx::create("\x1b[38;5;300m", host_like(), Rng::from_seed(1),
                                 Clock::virtual_clock(0.0, 1.0 / 120));
    ASSERT_FALSE(ctx);
    EXPECT_EQ(ctx.error().display(), "invalid xterm color code in input: 300");
}

TEST(Clock, RealTimeNeverRunsBackwards) {
    // A start one hour ahead gives a negative difference, which run_time must clamp.
    const auto later = Clock::MonoClock::now() + std::chrono::hours(1);
    EXPECT_EQ(Clock::real_time(later).run_time(), 0.0);
    EXPECT_GE(Clock::real_time(Clock::MonoClock::now()).run_time(), 0.0);
}

}  // namespace
}  // namespace rilk
