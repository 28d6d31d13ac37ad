#include "cli/lazy_default.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cli/value_kinds.hpp"

namespace rilk {
namespace {

TEST(LazyDefault, FormatsIntegersRealsAndFalse) {
    static constinit LazyDefault two_int{2};
    static constinit LazyDefault two_real{2.0};
    static constinit LazyDefault one_real{1.0};
    static constinit LazyDefault point_three{0.3};
    static constinit LazyDefault thousandth{0.001};
    static constinit LazyDefault minus_one{-1};
    static constinit LazyDefault no{false};
    EXPECT_EQ(two_int.text(), "2");
    EXPECT_EQ(two_real.text(), "2");
    EXPECT_EQ(one_real.text(), "1");
    EXPECT_EQ(point_three.text(), "0.3");
    EXPECT_EQ(thousandth.text(), "0.001");
    EXPECT_EQ(minus_one.text(), "-1");
    EXPECT_EQ(no.text(), "false");
    // The texts read back through their kinds as the constants.
    EXPECT_EQ(parse_positive_float(two_real.text()).value, 2.0);
    EXPECT_EQ(parse_positive_float(point_three.text()).value, 0.3);
    EXPECT_EQ(parse_canvas_dimension(minus_one.text()).value, -1);
}

TEST(LazyDefault, ConcurrentFirstUsesShareOneText) {
    static constinit LazyDefault shared{0.007};
    std::vector<const char*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = shared.text().data(); });
    for (auto& t : threads) t.join();
    for (const char* p : seen) EXPECT_EQ(p, shared.text().data());
    EXPECT_EQ(shared.text(), "0.007");
}

}  // namespace
}  // namespace rilk
