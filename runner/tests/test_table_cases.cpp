// Test tables that must not compile, and ones that must, chosen by TABLE_CASE; compiled one case at
// a time by test_table_compile_check.py and never built into the tree.
#include "runner/test_table.h"

namespace {

RUNNER_TEST(alpha) {}
RUNNER_TEST(beta) {}

#if TABLE_CASE == 0
// Byte order: capitals before small letters, and bytes above 0x7f after both.
constexpr auto kTests = runner::test_table({
    RUNNER_ENTRY(alpha).named("Zeta"),
    RUNNER_ENTRY(alpha),
    RUNNER_ENTRY(beta).named("z"),
    RUNNER_ENTRY(beta).named("\xc3\xa9t\xc3\xa9"),
});
#elif TABLE_CASE == 1
// A test that no table names.
RUNNER_TEST(gamma) {}
constexpr auto kTests = runner::test_table({RUNNER_ENTRY(alpha), RUNNER_ENTRY(beta)});
#elif TABLE_CASE == 2
constexpr auto kTests = runner::test_table({RUNNER_ENTRY(beta), RUNNER_ENTRY(alpha)});
#elif TABLE_CASE == 3
constexpr auto kTests = runner::test_table({RUNNER_ENTRY(alpha), RUNNER_ENTRY(alpha)});
#elif TABLE_CASE == 4
// A name twice through a renamed entry.
constexpr auto kTests =
    runner::test_table({RUNNER_ENTRY(alpha), RUNNER_ENTRY(beta).named("alpha")});
#elif TABLE_CASE == 5
// Small letters before a capital are out of byte order.
constexpr auto kTests = runner::test_table({RUNNER_ENTRY(alpha), RUNNER_ENTRY(beta).named("Beta")});
#elif TABLE_CASE == 6
// A time limit of 0 would fail the test before it starts.
constexpr auto kTests =
    runner::test_table({RUNNER_ENTRY(alpha).time_limit(1), RUNNER_ENTRY(beta).time_limit(0)});
#elif TABLE_CASE == 7
// The smallest limit builds.
constexpr auto kTests = runner::test_table({RUNNER_ENTRY(alpha).time_limit(1), RUNNER_ENTRY(beta)});
#endif

}  // namespace

int main() {
    return runner::describe(kTests).size() == 0 ? 1 : 0;
}
