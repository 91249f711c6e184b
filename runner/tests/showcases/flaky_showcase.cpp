// A test executable for whole-report tests of skips, retries and repeats. FLAKY_TABLE picks the
// table (the list is at table() below). The test functions stand first so that the line numbers
// in their failure reports change only when a test itself changes.
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

#include "process/child_process.h"
#include "runner/assertions.h"
#include "runner/attempt.h"
#include "runner/test_main.h"
#include "runner/test_table.h"

#define FLAKY_TEST(name) RUNNER_DEFINE_TEST(FLAKY_TEST, name)

namespace {

FLAKY_TEST(passes) {}

FLAKY_TEST(skips_no_tmpfs) {
    std::cout << "looking for a tmpfs\n";
    runner::skip("no tmpfs");
}

// A test's own handler for std::exception must not turn a skip into a failure.
FLAKY_TEST(skips_through_catch) {
    try {
        runner::skip("no second user");
    } catch (const std::exception& error) {
        runner::fail(std::string("the skip was caught: ") + error.what());
    }
}

FLAKY_TEST(fails_first_attempt) {
    std::cout << "attempt " << runner::current_attempt() << "\n";
    if (runner::current_attempt() == 1) {
        runner::fail("the first attempt fails");
    }
}

FLAKY_TEST(fails_every_attempt) {
    std::cout << "attempt " << runner::current_attempt() << "\n";
    runner::assert_eq(runner::current_attempt(), 0u);
}

FLAKY_TEST(fails) {
    runner::fail("always");
}

// Passes once a child started through the process layer sees the attempt number 2.
FLAKY_TEST(child_sees_attempt_two) {
    process::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "printf %s \"$TEST_ATTEMPT\""};
    const process::ProcessOutput finished = process::run_to_end(command, "");
    std::cout << "child saw attempt " << finished.stdout_bytes << "\n";
    runner::assert_eq(finished.stdout_bytes, std::string("2"));
}

// Fails on every fifth run in the process, however the runs are spread over iterations.
FLAKY_TEST(fails_every_fifth_run) {
    static std::atomic<int> runs{0};
    if (++runs % 5 == 0) {
        runner::fail("the fifth run fails");
    }
}

}  // namespace

namespace {

constexpr auto kSkip = runner::test_table({
    RUNNER_ENTRY(passes),
    RUNNER_ENTRY(passes).named("passes_ignored").ignored("needs a network"),
    RUNNER_ENTRY(skips_no_tmpfs),
    RUNNER_ENTRY(skips_through_catch),
    RUNNER_ENTRY(skips_no_tmpfs).named("skips_when_expecting_failure").expecting_failure(),
});

constexpr auto kSkipOne = runner::test_table({RUNNER_ENTRY(skips_no_tmpfs)});

constexpr auto kFlaky = runner::test_table({
    RUNNER_ENTRY(fails_every_attempt),
    RUNNER_ENTRY(fails_first_attempt),
    RUNNER_ENTRY(passes),
});

constexpr auto kFlakyOnly = runner::test_table({RUNNER_ENTRY(fails_first_attempt)});

// Entries that say for themselves how often they run, and some that never run again.
constexpr auto kRetryLimits = runner::test_table({
    RUNNER_ENTRY(fails).named("fails_expecting_failure").expecting_failure(),
    RUNNER_ENTRY(fails_every_attempt).named("fails_with_one_retry").retries(1),
    RUNNER_ENTRY(fails_first_attempt).named("fails_without_retries").retries(0),
});

constexpr auto kChild = runner::test_table({RUNNER_ENTRY(child_sees_attempt_two)});

constexpr auto kRepeat =
    runner::test_table({RUNNER_ENTRY(fails_every_fifth_run), RUNNER_ENTRY(passes)});

// The tables: skip (the default), skip_one, flaky, flaky_only, retry_limits, child, repeat.
std::vector<runner::TestDescriptor> table(const std::string& name) {
    const std::map<std::string, std::span<const runner::TestEntry>> tables = {
        {"skip_one", kSkipOne},         {"flaky", kFlaky}, {"flaky_only", kFlakyOnly},
        {"retry_limits", kRetryLimits}, {"child", kChild}, {"repeat", kRepeat},
    };
    const auto found = tables.find(name);
    return runner::describe(found != tables.end() ? found->second : kSkip);
}

}  // namespace

int main(int argc, char** argv) {
    const char* choice = std::getenv("FLAKY_TABLE");
    runner::test_main(argc, argv, table(choice != nullptr ? choice : "skip"));
    return 0;
}
