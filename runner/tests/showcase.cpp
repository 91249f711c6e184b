// A test executable whose table shows every way a test can end, for whole-report tests of the
// runner. SHOWCASE_TABLE picks the table (the list is at table() below). Test names are stable:
// other report tests select among them with filters. The test functions stand first in this file
// so that the line numbers in their failure reports change only when a test itself changes; new
// tests go after the last one.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runner/assertions.h"
#include "runner/test_descriptor.h"
#include "runner/test_main.h"

// Defines a test function and records the line of its definition; the name starts in column 15.
#define SHOWCASE_TEST(name)                    \
    constexpr unsigned name##_line = __LINE__; \
    void name()

namespace {

SHOWCASE_TEST(passes) {}

SHOWCASE_TEST(passes_with_output) {
    std::cout << "hello from stdout\n";
    std::cerr << "hello from stderr\n";
}

SHOWCASE_TEST(fails_assert_eq) {
    std::cout << "adding up\n";
    runner::assert_eq(1 + 1, 3);
}

SHOWCASE_TEST(fails_assert_eq_message) {
    runner::assert_eq(std::string("tab\there"), std::string("quote\"end\n"), "texts differ");
}

SHOWCASE_TEST(fails_test_assert) {
    const int answer = 41;
    TEST_ASSERT(answer == 42);
}

SHOWCASE_TEST(throws_runtime_error) {
    throw std::runtime_error("the disk is on fire");
}

SHOWCASE_TEST(throws_int) {
    throw 7;
}

SHOWCASE_TEST(fails_with_hook_text) {
    runner::fail("hook was not called");
}

SHOWCASE_TEST(returns_normally) {}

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

SHOWCASE_TEST(parallel_a_fails_second) {
    signals().await("b");
    std::cout << "a ran second\n";
    signals().raise("a");
    runner::fail("a failed");
}

SHOWCASE_TEST(parallel_b_fails_first) {
    std::cout << "b ran first\n";
    signals().raise("b");
    runner::fail("b failed");
}

SHOWCASE_TEST(parallel_c_passes_last) {
    signals().await("a");
    std::cout << "c ran last\n";
}

SHOWCASE_TEST(sleeps_30ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

SHOWCASE_TEST(terminates) {
    std::cout << "last words before terminate\n";
    std::terminate();
}

// Four mebibytes in lines of 64 bytes, each line numbered so a lost or repeated piece shows.
SHOWCASE_TEST(writes_megabytes) {
    char line[65];
    for (int i = 0; i < 65536; ++i) {
        std::snprintf(line, sizeof line, "%08d %054d\n", i, 0);
        std::cout << line;
    }
    runner::fail("wrote 65536 lines");
}

SHOWCASE_TEST(blocks_forever) {
    std::cout << "blocking\n";
    while (true) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// A test with a 64 KiB buffer on its stack, as a test that reads a pipe in large pieces has; it
// fails, so that its failure is reported from the same small stack.
SHOWCASE_TEST(uses_64k_of_stack) {
    volatile char buffer[64 * 1024];
    for (std::size_t i = 0; i < sizeof buffer; i += 512) {
        buffer[i] = static_cast<char>(i);
    }
    runner::assert_eq(static_cast<int>(buffer[512]), 1);
}

}  // namespace

namespace {

using runner::ExpectedFailure;
using runner::TestDescriptor;

TestDescriptor make_test(std::string name, void (*run)(), unsigned line) {
    TestDescriptor d;
    d.source_path = "runner/tests/showcase.cpp";
    d.start_line = line;
    d.start_col = 15;
    d.end_line = line;
    d.end_col = static_cast<unsigned>(15 + name.size());
    d.name = std::move(name);
    d.kind = runner::TestKind::unit;
    d.run = run;
    return d;
}

// A test of the table under `name`, running `function`.
#define TEST_ENTRY(name, function) make_test(name, function, function##_line)

TestDescriptor ignored(TestDescriptor d, const char* message = nullptr) {
    d.ignore = true;
    if (message != nullptr) {
        d.ignore_message = message;
    }
    return d;
}

TestDescriptor expecting(TestDescriptor d, const char* text = nullptr) {
    d.expected_failure.mode =
        text == nullptr ? ExpectedFailure::Mode::any : ExpectedFailure::Mode::containing;
    if (text != nullptr) {
        d.expected_failure.text = text;
    }
    return d;
}

std::vector<TestDescriptor> expected_failure_tests() {
    return {
        expecting(TEST_ENTRY("expect_fail_any_fails", fails_assert_eq)),
        expecting(TEST_ENTRY("expect_fail_any_returns", returns_normally)),
        expecting(TEST_ENTRY("expect_fail_text_matches", fails_with_hook_text), "hook"),
        expecting(TEST_ENTRY("expect_fail_text_mismatch", fails_with_hook_text), "spool"),
        expecting(TEST_ENTRY("expect_fail_text_non_std", throws_int), "spool"),
    };
}

// The tables: passing, one_failing, mixed (the default), expected_failures, ignored, ignored_one,
// parallel, empty, timed, terminate, big_output, fail_fast, stack, many.
std::vector<TestDescriptor> table(const std::string& name) {
    if (name == "passing") {
        return {TEST_ENTRY("passes", passes), TEST_ENTRY("passes_with_output", passes_with_output)};
    }
    if (name == "one_failing") {
        return {TEST_ENTRY("fails_assert_eq", fails_assert_eq), TEST_ENTRY("passes", passes),
                TEST_ENTRY("passes_with_output", passes_with_output)};
    }
    if (name == "expected_failures") {
        return expected_failure_tests();
    }
    if (name == "ignored") {
        return {ignored(TEST_ENTRY("ignored_plain", passes)),
                ignored(TEST_ENTRY("ignored_with_message", passes), "needs a network"),
                TEST_ENTRY("passes", passes)};
    }
    if (name == "ignored_one") {
        return {ignored(TEST_ENTRY("ignored_with_message", passes), "needs a network")};
    }
    if (name == "parallel") {
        return {TEST_ENTRY("parallel_a_fails_second", parallel_a_fails_second),
                TEST_ENTRY("parallel_b_fails_first", parallel_b_fails_first),
                TEST_ENTRY("parallel_c_passes_last", parallel_c_passes_last)};
    }
    if (name == "empty") {
        return {};
    }
    if (name == "timed") {
        return {TEST_ENTRY("passes", passes), TEST_ENTRY("sleeps_30ms", sleeps_30ms)};
    }
    if (name == "terminate") {
        return {TEST_ENTRY("passes", passes), TEST_ENTRY("terminates", terminates)};
    }
    if (name == "big_output") {
        return {TEST_ENTRY("writes_megabytes", writes_megabytes)};
    }
    if (name == "fail_fast") {
        return {TEST_ENTRY("blocks_forever", blocks_forever),
                TEST_ENTRY("fails_assert_eq", fails_assert_eq), TEST_ENTRY("passes", passes)};
    }
    if (name == "stack") {
        return {TEST_ENTRY("uses_64k_of_stack", uses_64k_of_stack)};
    }
    if (name == "many") {
        // Ten thousand trivial tests, named so that table order is byte order.
        std::vector<TestDescriptor> tests;
        char test_name[32];
        for (int i = 0; i < 10000; ++i) {
            std::snprintf(test_name, sizeof test_name, "trivial_%05d", i);
            tests.push_back(TEST_ENTRY(test_name, passes));
        }
        return tests;
    }
    // mixed: every kind of ending, in byte order of the names.
    std::vector<TestDescriptor> all = expected_failure_tests();
    std::vector<TestDescriptor> rest = {
        TEST_ENTRY("fails_assert_eq", fails_assert_eq),
        TEST_ENTRY("fails_assert_eq_message", fails_assert_eq_message),
        TEST_ENTRY("fails_test_assert", fails_test_assert),
        ignored(TEST_ENTRY("ignored_plain", passes)),
        ignored(TEST_ENTRY("ignored_with_message", passes), "needs a network"),
        TEST_ENTRY("passes", passes),
        TEST_ENTRY("passes_with_output", passes_with_output),
        TEST_ENTRY("throws_int", throws_int),
        TEST_ENTRY("throws_runtime_error", throws_runtime_error),
    };
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    const char* choice = std::getenv("SHOWCASE_TABLE");
    runner::test_main(argc, argv, table(choice != nullptr ? choice : "mixed"));
    return 0;
}
