#include "main/sliced_call.hpp"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "utils/pause_point.hpp"

namespace ssaver {
namespace {

using std::chrono::nanoseconds;

// With no time to spare every resume stops at the next pause point; with time enough one
// resume runs the call to its end. Pause points outside a call do nothing.
TEST(SlicedCall, ResumesFromPausePointToPausePoint) {
    std::vector<int> steps;
    auto call = SlicedCall::make([&] {
        for (int k = 0; k < 5; ++k) {
            steps.push_back(k);
            rilk::pause_point();
        }
        steps.push_back(5);
    });
    ASSERT_NE(call, nullptr);
    std::size_t resumes = 0;
    while (!call->resume(nanoseconds{0})) {
        ++resumes;
        EXPECT_EQ(steps.size(), resumes);
        rilk::pause_point();
    }
    EXPECT_EQ(resumes, 5u);
    EXPECT_EQ(steps, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(call->done());
    EXPECT_TRUE(call->resume(nanoseconds{0}));

    int count = 0;
    auto whole = SlicedCall::make([&] {
        for (int k = 0; k < 1000; ++k) {
            ++count;
            rilk::pause_point();
        }
    });
    ASSERT_NE(whole, nullptr);
    EXPECT_TRUE(whole->resume(std::chrono::seconds(30)));
    EXPECT_EQ(count, 1000);
}

TEST(SlicedCall, FailureLeavesThroughTheResumeThatEndsIt) {
    auto call = SlicedCall::make([] {
        rilk::pause_point();
        throw std::runtime_error("broken");
    });
    ASSERT_NE(call, nullptr);
    EXPECT_FALSE(call->resume(nanoseconds{0}));
    EXPECT_THROW(call->resume(nanoseconds{0}), std::runtime_error);
    EXPECT_TRUE(call->done());
}

// A call given up halfway is unwound from its pause point: its objects are destroyed (the
// leak checker of the sanitizer build sees the heap block) and it goes no further.
TEST(SlicedCall, DroppedCallIsUnwound) {
    struct Guard {
        int& destroyed;
        ~Guard() { ++destroyed; }
    };
    int destroyed = 0;
    bool went_on = false;
    {
        auto call = SlicedCall::make([&] {
            Guard guard{destroyed};
            std::vector<int> block(1000, 7);
            rilk::pause_point();
            went_on = block[0] == 7;
        });
        ASSERT_NE(call, nullptr);
        EXPECT_FALSE(call->resume(nanoseconds{0}));
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1);
    EXPECT_FALSE(went_on);

    bool ran = false;
    SlicedCall::make([&] { ran = true; }).reset();
    EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace ssaver
