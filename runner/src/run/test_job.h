// Running one test on the calling thread: capture, timing, the failure report, the outcome, and
// exactly one completion handed to the queue however the test ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "capture/capture.h"
#include "run/completion_queue.h"
#include "results/outcome_rules.h"
#include "options/run_options.h"

namespace runner {

// Shared by the test's thread and the runner's main thread, which may give the test up while it
// runs: what the job holds outlives both.
struct TestJob {
    std::size_t id = 0;
    TestDescriptor test;
    bool capture = true;
    bool measure_benchmark = false;  // run a benchmark measured rather than once as a test
    std::optional<TimeOptions> time_options;
    // Shared so that a thread abandoned by a stopped run never sends into a destroyed queue.
    std::shared_ptr<CompletionQueue> queue;
    std::optional<AttemptRecord> attempt = std::nullopt;  // for a test that may run more than once
    // The tag of the children the test starts through the process layer, so that the runner can
    // end them when the test runs out of time or the run is interrupted.
    std::uint64_t child_tag = 0;
    CaptureBuffer output;
};

// Runs the job's test and sends its completion, which takes the job's descriptor with it.
void execute_test(TestJob& job);

// Calls `body`, catching whatever it throws; a failure is reported (into the capture, when the
// thread has one) before this returns.
TestEnd run_test_body(const std::function<void()>& body, const TestDescriptor& test);

}  // namespace runner
