// The stack size of a test thread.
#include "job/thread_start.h"

#include <gtest/gtest.h>

namespace {

TEST(StackSize, SettingInBytesElseTwoMebibytesNeverTooSmall) {
    EXPECT_EQ(runner::test_stack_size(std::nullopt), 2u * 1024 * 1024);
    EXPECT_EQ(runner::test_stack_size("8388608"), 8388608u);
    EXPECT_EQ(runner::test_stack_size("lots"), 2u * 1024 * 1024);
    // Read as every other number setting is: a leading "+" is allowed, 2^64 and more is not a size.
    EXPECT_EQ(runner::test_stack_size("+8388608"), 8388608u);
    EXPECT_EQ(runner::test_stack_size("18446744073709551616"), 2u * 1024 * 1024);
    EXPECT_EQ(runner::test_stack_size(""), 2u * 1024 * 1024);
    // A stack too small for the runner's own work on the thread is raised to one that suffices.
    for (const char* tiny : {"0", "1", "16384", "262143"}) {
        EXPECT_EQ(runner::test_stack_size(tiny), runner::kLeastTestStack) << tiny;
    }
    EXPECT_EQ(runner::test_stack_size("262144"), 262144u);
}

}  // namespace
