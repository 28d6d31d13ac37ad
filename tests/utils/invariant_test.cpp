/*
 * Checks that a broken invariant prints its message to stderr and exits with 101, and that the
 * registered restore hook runs once before the process ends. EXPECT_EXIT runs each statement in a
 * child process, so a hook set there does not leak into other cases. The patterns compare the
 * order of the output as well as its text.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

#include "utils/invariant.hpp"

namespace {

// The semicolon marks one run of the hook; patterns using [^;]* after it therefore fail if it runs
// twice.
void restore_hook() {
    std::fputs("restored;", stderr);
}

TEST(InvariantDeathTest, StopPrintsMessageAndExits101) {
    EXPECT_EXIT(rilk::invariant_stop("choice on empty sequence"), testing::ExitedWithCode(101),
                "^choice on empty sequence\n$");
}

TEST(InvariantDeathTest, RestoreHookRunsBeforeTheMessage) {
    EXPECT_EXIT(
        {
            rilk::set_restore_hook(restore_hook);
            rilk::invariant_stop("active scene missing");
        },
        testing::ExitedWithCode(101), "^restored;active scene missing\n$");
}

// Every way out shows what the host hid, and only the first one does.
TEST(InvariantDeathTest, RestoreHookRunsOnceOnEveryWayOut) {
    struct Case {
        const char* what;
        void (*way_out)();
        // A std::function, because the exit-code and signal predicates have different types.
        std::function<bool(int)> status;
        const char* stderr_regex;
    };
    const auto aborted = testing::KilledBySignal(SIGABRT);
    const Case cases[] = {
        {"uncaught exception",
         [] {
             // The lambda below is noexcept so that the exception ends in std::terminate;
             // otherwise the test framework could catch it first.
             rilk::set_restore_hook(restore_hook);
             // Too large to reserve: throws, and nothing catches it.
             [](std::size_t n) noexcept { std::vector<char>().reserve(n); }(SIZE_MAX);
         },
         aborted, "^restored;terminate called after throwing [^;]*$"},
        {"terminate after the hook already ran",
         [] {
             rilk::set_restore_hook(restore_hook);
             // With the hook already used up, the terminate path must not print the marker again.
             rilk::run_restore_hook();
             std::terminate();
         },
         aborted, "^restored;terminate called without an active exception[^;]*$"},
        {"broken invariant after the hook already ran",
         [] {
             rilk::set_restore_hook(restore_hook);
             rilk::run_restore_hook();
             // The second call must do nothing, and neither may the one made while stopping.
             rilk::run_restore_hook();
             rilk::invariant_stop("late");
         },
         testing::ExitedWithCode(101), "^restored;late\n$"},
    };
    for (const Case& c : cases) {
        EXPECT_EXIT(c.way_out(), c.status, c.stderr_regex) << c.what;
    }
}

TEST(InvariantDeathTest, IndexOutOfRangeNamesLengthAndIndex) {
    // The index is passed first and the length second, the reverse of their order in the message.
    EXPECT_EXIT(rilk::check_index(7, 3), testing::ExitedWithCode(101),
                "index out of bounds: the len is 3 but the index is 7");
}

}  // namespace
