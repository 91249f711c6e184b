// Text pieces shared by the pretty and terse formats.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/output_sink.h"
#include "results/repeat_result.h"
#include "results/outcome.h"

namespace runner {

// An empty line, then "running N tests" with the shuffle seed when there is one.
void write_run_header(OutputSink& sink, std::size_t test_count, std::optional<std::uint64_t> seed);

// "test <name> ... ", or "test <name> - <mode> ... " for a test that carries a mode.
std::string test_line_prefix(const TestDescriptor& test);

// "test <name> has been running for over 60 seconds" and a line break.
void write_still_running(OutputSink& sink, const TestDescriptor& test);

// The section headed `heading` over (descriptor, output) pairs: output blocks in list order, then
// the names sorted.
void write_results_section(OutputSink& sink, std::string_view heading,
                           const std::vector<ResultEntry>& entries);

// The sections that name the failed tests: "failures" and "failures (time limit exceeded)", each
// only when it has entries; then, when the run stopped early, the tests that never finished:
// "abandoned while running (<why>)" and "not run (<why>)", each only when it has entries.
void write_failure_sections(OutputSink& sink, const RunTally& tally);

// The "test result: ..." line with its surrounding line breaks.
void write_result_line(OutputSink& sink, bool color, const RunTally& tally);

// "iteration <k> of <n>", or "iteration <k>" when the run goes on until an iteration fails.
void write_iteration_line(OutputSink& sink, const IterationStart& iteration);

// "repeat result: ok. <n> iterations" or "repeat result: FAILED. <k> of <n> iterations failed",
// then the first failing iteration with its seed and its failed tests, and the note, if any.
void write_repeat_result(OutputSink& sink, bool color, const RepeatResult& result);

// "0.123s": seconds with exactly three decimals.
std::string format_exec_time(std::chrono::nanoseconds time);

}  // namespace runner
