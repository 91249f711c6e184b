// The one interface every report implements: the chosen format, and the log file beside it. The
// run loop and the listing know only this interface; a new format is one class and one line of
// make_report_format(), and a second report written beside the chosen one is one more listener
// handed to a ReportForwarder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "options/run_options.h"
#include "results/outcome.h"
#include "results/repeat_result.h"
#include "terminal/output_sink.h"

namespace runner {

struct ListingCounts {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// Every event is called on the main thread, never on a test's thread, so a listener needs no
// locks. A run calls run_started, then for each test test_started, maybe test_still_running, and
// test_finished, then run_finished. A repeated run (more than one iteration) calls
// iteration_started before each iteration's run_started, and repeat_finished after the last
// iteration's run_finished. A listing calls listing_started, test_listed per selected
// test, and listing_finished. Every event may throw std::system_error for an output error, which
// ends the run. Only test_finished must be handled; the others default to nothing.
class ReportFormat {
  public:
    virtual ~ReportFormat() = default;

    // Once, before the first test starts. `test_count` counts the selected tests, benchmarks and
    // ignored tests included; the seed is there when the order was shuffled.
    virtual void run_started(std::size_t /*test_count*/,
                             std::optional<std::uint64_t> /*shuffle_seed*/) {}

    // With one test thread: just before the test runs, so each test_started is followed by its
    // own test_finished. With several: when the test is handed to its thread, so several tests
    // may have started and not finished. Ignored tests are started and finished too.
    virtual void test_started(const TestDescriptor& /*test*/) {}

    // In place of test_started for a test that may be run more than once (retries): each of its
    // attempts starts with this event, and may end with test_attempt_failed.
    virtual void test_attempt_started(const TestDescriptor& test,
                                      const AttemptRecord& /*attempt*/) {
        test_started(test);
    }

    // An attempt failed and the test will be run again, after the tests already queued. Its last
    // attempt ends with test_finished, which alone the tally counts.
    virtual void test_attempt_failed(const TestCompletion& /*completion*/,
                                     const RunTally& /*tally*/) {}

    // Only with several test threads: a test has been running for the warning time (60 seconds
    // by default) and has not finished. Called at most once per test.
    virtual void test_still_running(const TestDescriptor& /*test*/) {}

    // Once per started test, in completion order. The tally does not count this completion yet:
    // it holds the completions before it.
    virtual void test_finished(const TestCompletion& completion, const RunTally& tally) = 0;

    // Once, when no test is running any more, or when fail-fast stopped the run at a failure
    // (tests may then still be running on their threads). The tally counts every finished test
    // and holds the elapsed time.
    virtual void run_finished(const RunTally& /*tally*/) {}

    // Only in a repeated run: before each iteration's run_started.
    virtual void iteration_started(const IterationStart& /*iteration*/) {}
    // Only in a repeated run: once, after the last iteration's run_finished.
    virtual void repeat_finished(const RepeatResult& /*result*/) {}

    virtual void listing_started() {}
    // `word` is "test" or "benchmark".
    virtual void test_listed(const TestDescriptor& /*test*/, std::string_view /*word*/) {}
    virtual void listing_finished(const ListingCounts& /*counts*/) {}
};

// What a format needs to know of the run beyond its events.
struct FormatContext {
    OutputSink& sink;
    bool color = false;
    bool multi_threaded = false;
    std::optional<TimeOptions> time_options = std::nullopt;
    // The captured output of passed tests is shown too.
    bool show_output = false;
};

std::unique_ptr<ReportFormat> make_report_format(FormatChoice format, const FormatContext& context);

}  // namespace runner
