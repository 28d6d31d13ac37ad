#include <gtest/gtest.h>

#include <cstdio>

#include "utils/invariant.hpp"

namespace {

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

TEST(InvariantDeathTest, IndexOutOfRangeNamesLengthAndIndex) {
    EXPECT_EXIT(rilk::check_index(7, 3), testing::ExitedWithCode(101),
                "index out of bounds: the len is 3 but the index is 7");
}

}  // namespace
