// A test executable whose table shows every way a test can end, for whole-report tests of the
// runner. SHOWCASE_TABLE picks the table (the list is at table() below); some tables run the tests
// under other names. Test names are stable: other report tests select among them with filters.
// The golden reports pin where each test and each failure stands, so the test functions come
// first and new tests go after the last one; scripts/update-golden rewrites the reports when a
// test moves on purpose.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/assertions.h"
#include "runner/test_main.h"
#include "runner/test_table.h"

namespace {

RUNNER_TEST(passes) {}

RUNNER_TEST(passes_with_output) {
    std::cout << "hello from stdout\n";
    std::cerr << "hello from stderr\n";
}

RUNNER_TEST(fails_assert_eq) {
    std::cout << "adding up\n";
    runner::assert_eq(1 + 1, 3);
}

RUNNER_TEST(fails_assert_eq_message) {
    runner::assert_eq(std::string("tab\there"), std::string("quote\"end\n"), "texts differ");
}

RUNNER_TEST(fails_test_assert) {
    const int answer = 41;
    TEST_ASSERT(answer == 42);
}

RUNNER_TEST(throws_runtime_error) {
    throw std::runtime_error("the disk is on fire");
}

RUNNER_TEST(throws_int) {
    throw 7;
}

RUNNER_TEST(fails_with_hook_text) {
    runner::fail("hook was not called");
}

RUNNER_TEST(returns_normally) {}

// Tests of the parallel table finish in a fixed order, b then a then c, whatever the scheduler
// does: each waits for its predecessor's signal and then a little longer, so that the
// predecessor's completion is sent first. A missing predecessor (filtered out) is waited for at
// most a few seconds.
class Signals {
  public:
    void raise(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            raised_[name] = true;
        }
        changed_.notify_all();
    }
    void await(const std::string& name) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return raised_[name]; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, bool> raised_;
};

Signals& signals() {
    static Signals instance;
    return instance;
}

RUNNER_TEST(parallel_a_fails_second) {
    signals().await("b");
    std::cout << "a ran second\n";
    signals().raise("a");
    runner::fail("a failed");
}

RUNNER_TEST(parallel_b_fails_first) {
    std::cout << "b ran first\n";
    signals().raise("b");
    runner::fail("b failed");
}

RUNNER_TEST(parallel_c_passes_last) {
    signals().await("a");
    std::cout << "c ran last\n";
}

RUNNER_TEST(sleeps_30ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

RUNNER_TEST(terminates) {
    std::cout << "last words before terminate\n";
    std::terminate();
}

// Four mebibytes in lines of 64 bytes, each line numbered so a lost or repeated piece shows.
RUNNER_TEST(writes_megabytes) {
    char line[65];
    for (int i = 0; i < 65536; ++i) {
        std::snprintf(line, sizeof line, "%08d %054d\n", i, 0);
        std::cout << line;
    }
    runner::fail("wrote 65536 lines");
}

RUNNER_TEST(blocks_forever) {
    std::cout << "blocking\n";
    while (true) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// A test with a 64 KiB buffer on its stack, as a test that reads a pipe in large pieces has; it
// fails, so that its failure is reported from the same small stack.
RUNNER_TEST(uses_64k_of_stack) {
    volatile char buffer[64 * 1024];
    for (std::size_t i = 0; i < sizeof buffer; i += 512) {
        buffer[i] = static_cast<char>(i);
    }
    runner::assert_eq(static_cast<int>(buffer[512]), 1);
}

}  // namespace

namespace {

using runner::TestDescriptor;

constexpr auto kPassing =
    runner::test_table({RUNNER_ENTRY(passes), RUNNER_ENTRY(passes_with_output)});

constexpr auto kOneFailing = runner::test_table(
    {RUNNER_ENTRY(fails_assert_eq), RUNNER_ENTRY(passes), RUNNER_ENTRY(passes_with_output)});

constexpr auto kExpectedFailures = runner::test_table({
    RUNNER_ENTRY(fails_assert_eq).named("expect_fail_any_fails").expecting_failure(),
    RUNNER_ENTRY(returns_normally).named("expect_fail_any_returns").expecting_failure(),
    RUNNER_ENTRY(fails_with_hook_text).named("expect_fail_text_matches").expecting_failure("hook"),
    RUNNER_ENTRY(fails_with_hook_text)
        .named("expect_fail_text_mismatch")
        .expecting_failure("spool"),
    RUNNER_ENTRY(throws_int).named("expect_fail_text_non_std").expecting_failure("spool"),
});

constexpr auto kIgnored = runner::test_table({
    RUNNER_ENTRY(passes).named("ignored_plain").ignored(),
    RUNNER_ENTRY(passes).named("ignored_with_message").ignored("needs a network"),
    RUNNER_ENTRY(passes),
});

constexpr auto kIgnoredOne = runner::test_table(
    {RUNNER_ENTRY(passes).named("ignored_with_message").ignored("needs a network")});

constexpr auto kParallel =
    runner::test_table({RUNNER_ENTRY(parallel_a_fails_second), RUNNER_ENTRY(parallel_b_fails_first),
                        RUNNER_ENTRY(parallel_c_passes_last)});

constexpr auto kTimed = runner::test_table({RUNNER_ENTRY(passes), RUNNER_ENTRY(sleeps_30ms)});

constexpr auto kTerminate = runner::test_table({RUNNER_ENTRY(passes), RUNNER_ENTRY(terminates)});

constexpr auto kBigOutput = runner::test_table({RUNNER_ENTRY(writes_megabytes)});

constexpr auto kFailFast = runner::test_table(
    {RUNNER_ENTRY(blocks_forever), RUNNER_ENTRY(fails_assert_eq), RUNNER_ENTRY(passes)});

constexpr auto kStack = runner::test_table({RUNNER_ENTRY(uses_64k_of_stack)});

// The rest of the mixed table, whose names all sort after those of the expected failures.
constexpr auto kOtherEndings = runner::test_table({
    RUNNER_ENTRY(fails_assert_eq),
    RUNNER_ENTRY(fails_assert_eq_message),
    RUNNER_ENTRY(fails_test_assert),
    RUNNER_ENTRY(passes).named("ignored_plain").ignored(),
    RUNNER_ENTRY(passes).named("ignored_with_message").ignored("needs a network"),
    RUNNER_ENTRY(passes),
    RUNNER_ENTRY(passes_with_output),
    RUNNER_ENTRY(throws_int),
    RUNNER_ENTRY(throws_runtime_error),
});

// Two tables one after the other, checked again as one table.
template <std::size_t A, std::size_t B>
consteval std::array<runner::TestEntry, A + B> joined(
    const std::array<runner::TestEntry, A>& first, const std::array<runner::TestEntry, B>& second) {
    runner::TestEntry all[A + B];
    for (std::size_t i = 0; i < A + B; ++i) {
        all[i] = i < A ? first[i] : second[i - A];
    }
    return runner::test_table(all);
}

// Every kind of ending.
constexpr auto kMixed = joined(kExpectedFailures, kOtherEndings);

// Ten thousand trivial tests, named so that table order is byte order.
std::vector<TestDescriptor> many_tests() {
    std::vector<TestDescriptor> tests;
    char test_name[32];
    for (int i = 0; i < 10000; ++i) {
        std::snprintf(test_name, sizeof test_name, "trivial_%05d", i);
        tests.push_back(runner::describe(RUNNER_ENTRY(passes)));
        tests.back().name = test_name;
    }
    return tests;
}

// The tables: passing, one_failing, mixed (the default), expected_failures, ignored, ignored_one,
// parallel, empty, timed, terminate, big_output, fail_fast, stack, many.
std::vector<TestDescriptor> table(const std::string& name) {
    const std::map<std::string, std::span<const runner::TestEntry>> tables = {
        {"passing", kPassing},
        {"one_failing", kOneFailing},
        {"expected_failures", kExpectedFailures},
        {"ignored", kIgnored},
        {"ignored_one", kIgnoredOne},
        {"parallel", kParallel},
        {"empty", {}},
        {"timed", kTimed},
        {"terminate", kTerminate},
        {"big_output", kBigOutput},
        {"fail_fast", kFailFast},
        {"stack", kStack},
    };
    if (name == "many") {
        return many_tests();
    }
    const auto found = tables.find(name);
    return runner::describe(found != tables.end() ? found->second : kMixed);
}

}  // namespace

int main(int argc, char** argv) {
    const char* choice = std::getenv("SHOWCASE_TABLE");
    runner::test_main(argc, argv, table(choice != nullptr ? choice : "mixed"));
    return 0;
}
