// The rules that turn how a test ended into its outcome, and how a completion is counted.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "options/run_options.h"
#include "results/outcome.h"

namespace runner {

// How the test function ended.
struct TestEnd {
    enum class Kind {
        returned,
        failed,               // raised a failure that carries a text message
        failed_without_text,  // raised something that carries none
        skipped               // called runner::skip(); `message` holds the reason
    };
    Kind kind = Kind::returned;
    std::string message;    // the failure's message, for `failed`
    std::string type_name;  // the type of what was raised, for `failed_without_text`
};

// Applies the test's expected-failure mode to how it ended.
TestOutcome work_out_outcome(const TestDescriptor& test, const TestEnd& end);

// A passed test that reached its critical time fails when the limit is enforced; every other
// outcome stays as it is.
TestOutcome apply_critical_time(TestOutcome outcome, const TestDescriptor& test,
                                std::optional<std::chrono::nanoseconds> exec_time,
                                const std::optional<TimeOptions>& time_options);

// Counts a completion that the report has already seen. A failed-with-message outcome has
// "note: " and its message appended to the output it keeps.
void record_completion(RunTally& tally, TestCompletion completion);

bool is_failure(const TestOutcome& outcome);

// The type a report gives a failure, the one mapping for every report: "assert" for the test's
// own, "timeout" when it ran out of time (its own time limit, or the critical time under
// --ensure-time), "interrupted" when an ending signal stopped the run under it. Empty for an
// outcome that is no failure.
std::string_view failure_type(const TestOutcome& outcome);

}  // namespace runner
