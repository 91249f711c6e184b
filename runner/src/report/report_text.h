// Text pieces shared by the pretty and terse formats.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/outcome.h"
#include "results/repeat_result.h"
#include "terminal/output_sink.h"

namespace runner {

// An empty line, then "running N tests" with the shuffle seed when there is one.
void write_run_header(OutputSink& sink, std::size_t test_count, std::optional<std::uint64_t> seed);

// "test <name> ... ", or "test <name> - <mode> ... " for a test that carries a mode.
std::string test_line_prefix(const TestDescriptor& test);

// "test <name> has been running for over 60 seconds" and a line break.
void write_still_running(OutputSink& sink, const TestDescriptor& test);

// The section headed `heading` over (descriptor, output) pairs: output blocks in list order, then
// the names sorted. A test that failed on every attempt shows the blocks of its earlier attempts
// before its own, and its name how many attempts failed.
void write_results_section(OutputSink& sink, std::string_view heading,
                           const std::vector<ResultEntry>& entries);

// The block of a failed attempt, "---- <name> stdout (attempt <k>) ----", with the attempt's
// output and why it failed; nothing when there is neither.
std::string attempt_block(const std::string& name, const FailedAttempt& attempt);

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

// Text from a test for a line of the report, such as a skip reason: on one line and unable to
// move the cursor or colour the terminal. Decoded as UTF-8 (invalid bytes as U+FFFD); the C0 and
// C1 control characters and DEL escaped as the json report escapes them (\n, \r, \t, \u001b,
// \u0085), and a backslash doubled so that an escape can be told from the text it stands for.
std::string one_line_text(std::string_view text);

// "0.123s": seconds with exactly three decimals.
std::string format_exec_time(std::chrono::nanoseconds time);

}  // namespace runner
