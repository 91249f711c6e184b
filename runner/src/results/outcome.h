// What a run produces: the outcome of each test, the completion a test thread hands back, and the
// tally the main thread keeps.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "results/attempt_record.h"
#include "runner/test_descriptor.h"

namespace runner {

struct BenchSummary {
    double median_ns_per_iter = 0;
    double deviation_ns_per_iter = 0;
    std::optional<double> mib_per_second;
};

namespace outcome {
struct Passed {};
struct Failed {};
struct FailedWithMessage {
    std::string message;
    // What the runner stopped the test for, when it was not the test's own failure: its own time
    // limit (--time-limit), or an ending signal. Reports that give a failure a type tell these
    // apart.
    enum class Cause { assertion, test_time_limit, interrupted };
    Cause cause = Cause::assertion;
};
struct Ignored {
    // Set when the test ran and called runner::skip(); an ignored table entry has none.
    std::optional<std::string> skip_reason;
};
struct BenchResult {
    BenchSummary summary;
};
// A passed test that reached the critical time of its kind under --ensure-time.
struct FailedCriticalTime {};
}  // namespace outcome

using TestOutcome =
    std::variant<outcome::Passed, outcome::Failed, outcome::FailedWithMessage, outcome::Ignored,
                 outcome::BenchResult, outcome::FailedCriticalTime>;

struct TestCompletion {
    std::size_t id = 0;  // position in the list of selected tests
    TestDescriptor descriptor;
    TestOutcome outcome;
    std::optional<std::chrono::nanoseconds> exec_time;  // only when times are measured
    std::string output;                                 // the captured bytes; empty without capture
    std::optional<AttemptRecord> attempt;  // only for a test that may be run more than once
};

struct ResultEntry {
    TestDescriptor descriptor;
    std::string output;
    // A test that failed on its last attempt too: the attempts before it, shown with its failure.
    std::vector<FailedAttempt> earlier_attempts;
    unsigned last_attempt = 0;
};

struct RunTally {
    std::size_t total = 0;
    std::size_t passed = 0;
    std::size_t failed = 0;
    std::size_t ignored = 0;
    std::size_t measured = 0;
    std::size_t filtered_out = 0;
    std::vector<ResultEntry> successes;      // completion order; kept only with show_output
    std::vector<ResultEntry> failures;       // completion order
    std::vector<ResultEntry> time_failures;  // completion order
    std::vector<TestDescriptor> ignored_tests;
    std::optional<std::chrono::nanoseconds> elapsed;
    // Set when the run stopped before every selected test had finished, saying why (fail-fast at
    // a failure): the tests still running then, whose results were never read, and the tests
    // never started, each in run order. They are counted in none of the numbers above.
    std::optional<std::string> stopped_because;
    std::vector<TestDescriptor> abandoned;
    std::vector<TestDescriptor> not_run;
    // Whether the report shows what passing tests wrote. Without it nothing of a passing test is
    // kept: a run of many tests would otherwise hold a copy of every one until it ends.
    bool show_output = false;
    // Tests that passed after failing; counted only when some test may be run more than once.
    std::optional<std::size_t> flaky;
    std::vector<FlakyEntry> flaky_tests;  // tests that passed after failed attempts
    // Tests that skipped after failed attempts: neither flaky nor failed, their failed attempts
    // still to be shown.
    std::vector<FlakyEntry> skipped_after_failures;
};

}  // namespace runner
