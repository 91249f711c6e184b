// The run: scheduling the selected tests on their threads, receiving their completions, and
// driving the report. The main thread does all scheduling, tallying and report writing.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "job/thread_start.h"
#include "options/run_options.h"
#include "report/report_format.h"

namespace runner {

class Executor;

// The parsed options and what the run works out from them and the environment.
struct RunSettings {
    RunOptions options;
    std::size_t threads = 1;  // 2 or more makes the run multi-threaded
    std::size_t stack_size = kDefaultTestStack;
    // When a still-running test is reported in a multi-threaded run.
    std::chrono::nanoseconds warn_after = std::chrono::seconds(60);
    ThreadCreateFn create_thread = ::pthread_create;
    // Where the tests run (the worker process, so that a crash fails one test rather than ending
    // the run); none runs them in this process, on threads of its own.
    Executor* executor = nullptr;

    bool capture() const { return !options.no_capture; }
};

struct RunResult {
    bool success = false;
    // The run stopped with tests still running on their threads (fail-fast, or a test given up
    // on); the process must end without running static destructors under them.
    bool abandoned_threads = false;
    // The run stopped for a reason that ends the process too: a test that did not return after
    // its time ran out, the launcher's limit drawing near, or an ending signal. No further run may
    // start; after the reports the caller ends the handover of ending signals.
    bool must_end = false;
};

// Runs `tests` (selected, in run order) and reports through `format`; the run succeeded when no
// test failed. From its start an ending signal is handed to the run (run/signal_handover.h), which
// stops and reports; the caller calls take_back_ending_signals() once every report is written.
// Throws std::system_error for an output error and runner::Failure when a thread cannot be started.
RunResult run_tests(std::vector<TestDescriptor> tests, std::size_t filtered_out,
                    std::optional<std::uint64_t> shuffle_seed, ReportFormat& format,
                    const RunSettings& settings);

}  // namespace runner
