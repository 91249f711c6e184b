// Running one test on the calling thread: capture, timing, the failure report, the outcome, and
// exactly one completion handed to the queue however the test ends.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/capture.h"
#include "job/completion_queue.h"
#include "options/run_options.h"
#include "results/outcome_rules.h"

namespace runner {

// Shared by the test's thread and the runner's main thread, which may give the test up while it
// runs: what the job holds outlives both. The main thread fills every field before the thread
// starts; after that each field is read or written only as its comment says.
struct TestJob {
    std::size_t id = 0;  // read-only
    // The test's thread moves it into the completion as it ends; the main thread keeps a
    // descriptor of its own.
    TestDescriptor test;
    bool capture = true;             // read-only
    bool measure_benchmark = false;  // read-only: run a benchmark measured rather than once
    std::optional<TimeOptions> time_options;  // read-only
    // Read-only. Shared so that a thread abandoned by a stopped run never sends into a destroyed
    // queue.
    std::shared_ptr<CompletionQueue> queue;
    // For a test that may run more than once; the test's thread moves it into the completion,
    // so the main thread keeps a copy of its own.
    std::optional<AttemptRecord> attempt = std::nullopt;
    // Read-only: the tag of the children the test starts through the process layer, so that the
    // main thread can end them when the test runs out of time or the run is interrupted (from
    // then on the test starts none), and the test's thread kills what is left as the test ends.
    std::uint64_t child_tag = 0;
    // When set, the test's thread hands its completion here instead of to the queue (a worker
    // sends it to the runner's process).
    std::function<void(TestCompletion&&)> deliver;
    // Written by the test's thread through its capture; the main thread copies it, under the
    // buffer's lock, when it gives the test up.
    CaptureBuffer output;
    // The thread that runs the test's body, while it runs it, for the main thread to ask where it
    // is when it gives the test up. Under body_lock, which the thread takes to say that the body
    // ended: so the thread cannot end, and its handle cannot go stale, while it is being asked.
    std::mutex body_lock;
    bool body_running = false;  // under body_lock
    pthread_t body_thread{};    // under body_lock
};

// Runs the job's test and sends its completion, which takes the job's descriptor with it.
void execute_test(TestJob& job);

// What a test given up on (past its time limit, or stopped by an ending signal) wrote so far,
// with its stop note and what its processes were doing; then, `with_stack`, where its thread is
// now: the stack of the thread running its body, when that thread still runs it and answers in
// time.
std::string output_as_given_up(TestJob& job, bool with_stack);

// Calls `body`, catching whatever it throws; a failure is reported (into the capture, when the
// thread has one) before this returns.
TestEnd run_test_body(const std::function<void()>& body, const TestDescriptor& test);

}  // namespace runner
