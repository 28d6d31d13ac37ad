#include "cli/lazy_default.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "cli/number_text.hpp"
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

// The constants the option sets use, each formatted and read back by the reading its kinds use.
TEST(LazyDefault, EveryDefaultConstantRoundTrips) {
    const std::pair<double, const char*> reals[] = {
        {0.001, "0.001"}, {0.004, "0.004"}, {0.005, "0.005"}, {0.007, "0.007"}, {0.03, "0.03"},
        {0.05, "0.05"},   {0.08, "0.08"},   {0.1, "0.1"},     {0.2, "0.2"},     {0.25, "0.25"},
        {0.3, "0.3"},     {0.35, "0.35"},   {0.45, "0.45"},   {0.5, "0.5"},     {0.6, "0.6"},
        {0.8, "0.8"},     {0.9, "0.9"},     {1.0, "1"},       {1.5, "1.5"},     {1.75, "1.75"},
        {2.0, "2"},
    };
    for (const auto& [value, text] : reals) {
        EXPECT_EQ(format_real(value), text);
        EXPECT_EQ(read_real(text), value) << text;
    }
    for (std::int64_t value :
         {-1, 0, 1, 2, 3, 4, 6, 7, 8, 9, 12, 15, 18, 20, 30, 45, 60, 200, 550, 600}) {
        EXPECT_EQ(read_int(format_int(value)), value);
    }
    EXPECT_EQ(format_int(600), "600");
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
