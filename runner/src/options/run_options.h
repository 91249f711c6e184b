// The settings of one run, read from the command line and the environment.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options/repeat_options.h"
#include "options/retries_options.h"
#include "options/time_limit_options.h"
#include "runner/test_descriptor.h"

namespace runner {

enum class RunIgnored { no, yes, only };
enum class ColorChoice { automatic, always, never };
enum class FormatChoice { pretty, terse, json, junit };

// A warn time and a critical time; warn is never greater than critical. A time reaches a
// threshold when it is greater than or equal to it.
struct TimeThreshold {
    std::chrono::nanoseconds warn;
    std::chrono::nanoseconds critical;
};

struct TimeOptions {
    bool enforce = false;  // a passed test that reaches its critical time fails
    TimeThreshold unit{std::chrono::milliseconds(50), std::chrono::milliseconds(100)};
    TimeThreshold integration{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};
    TimeThreshold documentation{std::chrono::milliseconds(500), std::chrono::milliseconds(1000)};

    // Tests of kind `other` always use 60 s and 120 s.
    TimeThreshold threshold_for(TestKind kind) const;
};

struct RunOptions {
    bool list = false;
    std::vector<std::string> filters;
    bool exact = false;
    bool force_run_in_process = false;
    bool exclude_expected_failure = false;
    RunIgnored run_ignored = RunIgnored::no;
    bool run_tests = true;
    bool bench_benchmarks = false;
    std::optional<std::string> logfile;
    bool no_capture = false;
    ColorChoice color = ColorChoice::automatic;
    FormatChoice format = FormatChoice::pretty;
    bool shuffle = false;
    std::optional<std::uint64_t> shuffle_seed;
    std::optional<std::size_t> test_threads;
    std::vector<std::string> skip;
    std::optional<TimeOptions> time_options;
    bool show_output = false;
    bool fail_fast = false;
    RetryOptions retry;
    TestTimeLimitOptions test_time_limit;
    // The launcher's limit for the whole process (TEST_TIMEOUT), counted from `process_started`.
    std::optional<std::chrono::seconds> run_time_limit;
    std::chrono::steady_clock::time_point process_started;
    RepeatOptions repeat;
};

}  // namespace runner
