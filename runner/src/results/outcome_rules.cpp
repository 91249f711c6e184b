// The expected-failure rules, the critical time and the tally in one place, so that every report
// and fail-fast agree on what a failure is.
#include "results/outcome_rules.h"

#include "base/overloaded.h"
#include "runner/assertions.h"

namespace runner {
namespace {

// With a source path the text ends in a position, such as "test did not fail as expected at
// a.cpp:12:5"; with an empty path the line and column are left out too.
std::string did_not_fail_message(const TestDescriptor& test) {
    std::string text = "test did not fail as expected";
    if (!test.source_path.empty()) {
        text += " at " + test.source_path + ":" + std::to_string(test.start_line) + ":" +
                std::to_string(test.start_col);
    }
    return text;
}

}  // namespace

// Works in two stages. The first switch settles the modes `none` and `any` from the kind of ending
// alone; only `containing` leaves it, and the second switch then compares texts.
TestOutcome work_out_outcome(const TestDescriptor& test, const TestEnd& end) {
    using Kind = TestEnd::Kind;
    // A skip says the test could not run here, whatever it expects of itself.
    if (end.kind == Kind::skipped) {
        // The reason is set even when it is an empty string, so it still takes precedence over the
        // table entry's ignore message in ignored_message().
        return outcome::Ignored{end.message};
    }
    const ExpectedFailure& expected = test.expected_failure;
    switch (expected.mode) {
        case ExpectedFailure::Mode::none:
            if (end.kind == Kind::returned) {
                return outcome::Passed{};
            }
            // Carries no message, so record_completion() adds no note and the kept output has to
            // explain the failure by itself.
            return outcome::Failed{};
        case ExpectedFailure::Mode::any:
            if (end.kind == Kind::returned) {
                return outcome::FailedWithMessage{did_not_fail_message(test)};
            }
            // Both remaining kinds of failure count here, with or without a text.
            return outcome::Passed{};
        case ExpectedFailure::Mode::containing:
            break;
    }
    switch (end.kind) {
        case Kind::returned:
            return outcome::FailedWithMessage{did_not_fail_message(test)};
        case Kind::failed:
            // A case-sensitive substring search: expecting "range" accepts "index out of range"
            // but not "Range error". An empty expected text accepts every message.
            if (end.message.find(expected.text) != std::string::npos) {
                return outcome::Passed{};
            }
            return outcome::FailedWithMessage{
                "failure message does not contain the expected text\n"
                "      failure message: " +
                debug_form(end.message) + "\n expected to contain: " + debug_form(expected.text)};
        case Kind::failed_without_text:
        case Kind::skipped:  // turned into ignored above
            break;
    }
    // Reached only in mode `containing` when what was raised has no text, so its type is named
    // instead.
    return outcome::FailedWithMessage{
        "failure carries no message to compare: a value of type `" + end.type_name +
        "` was thrown\n expected to contain: " + debug_form(expected.text)};
}

TestOutcome apply_critical_time(TestOutcome outcome, const TestDescriptor& test,
                                std::optional<std::chrono::nanoseconds> exec_time,
                                const std::optional<TimeOptions>& time_options) {
    if (!time_options || !time_options->enforce || !exec_time ||
        !std::holds_alternative<outcome::Passed>(outcome)) {
        return outcome;
    }
    // The limit itself is already too long: with a critical time of 500 ms, a test of exactly 500
    // ms fails.
    if (*exec_time >= time_options->threshold_for(test.kind).critical) {
        return outcome::FailedCriticalTime{};
    }
    return outcome;
}

// The generic lambda catches every outcome without an overload of its own, so a new failing
// outcome needs one here or its type comes out empty. The views point to string literals and
// outlive the outcome.
std::string_view failure_type(const TestOutcome& outcome) {
    using Cause = outcome::FailedWithMessage::Cause;
    return std::visit(
        Overloaded{
            [](const outcome::Failed&) -> std::string_view { return "assert"; },
            [](const outcome::FailedWithMessage& failed) -> std::string_view {
                switch (failed.cause) {
                    case Cause::test_time_limit:
                        return "timeout";
                    case Cause::interrupted:
                        return "interrupted";
                    case Cause::assertion:
                        break;
                }
                return "assert";
            },
            [](const outcome::FailedCriticalTime&) -> std::string_view { return "timeout"; },
            [](const auto&) -> std::string_view { return {}; },
        },
        outcome);
}

// Lists each outcome with no generic case, so a new alternative in TestOutcome does not compile
// until it is classified here.
bool is_failure(const TestOutcome& outcome) {
    return std::visit(Overloaded{
                          [](const outcome::Passed&) { return false; },
                          [](const outcome::Failed&) { return true; },
                          [](const outcome::FailedWithMessage&) { return true; },
                          [](const outcome::Ignored&) { return false; },
                          [](const outcome::BenchResult&) { return false; },
                          [](const outcome::FailedCriticalTime&) { return true; },
                      },
                      outcome);
}

// Takes the completion by value and moves its descriptor and output into one entry, which goes to
// at most one list. The outcome itself is not moved, as the final visit still reads it.
void record_completion(RunTally& tally, TestCompletion completion) {
    // Room for every selected test at once: a growing list would move all it holds each time.
    if (tally.show_output && tally.successes.capacity() == 0) {
        tally.successes.reserve(tally.total);
    }
    ResultEntry entry{std::move(completion.descriptor), std::move(completion.output), {}, 0};
    // A test that passes or skips after failed attempts gets none of them in its entry. One that
    // fails on attempt 3 after two failures keeps those two, with `last_attempt` 3.
    if (completion.attempt && !completion.attempt->earlier_failures.empty() &&
        is_failure(completion.outcome)) {
        entry.earlier_attempts = std::move(completion.attempt->earlier_failures);
        entry.last_attempt = completion.attempt->number;
    }
    std::visit(Overloaded{
                   [&](const outcome::Passed&) {
                       ++tally.passed;
                       if (tally.show_output) {
                           tally.successes.push_back(std::move(entry));
                       }
                   },
                   [&](const outcome::Failed&) {
                       ++tally.failed;
                       tally.failures.push_back(std::move(entry));
                   },
                   [&](const outcome::FailedWithMessage& failed) {
                       ++tally.failed;
                       // Must come before the move below, which gives the entry's output away.
                       entry.output += "note: " + failed.message;
                       tally.failures.push_back(std::move(entry));
                   },
                   [&](const outcome::Ignored&) {
                       ++tally.ignored;
                       // Only the descriptor is kept; the output and any skip reason are dropped
                       // with the completion.
                       tally.ignored_tests.push_back(std::move(entry.descriptor));
                   },
                   [&](const outcome::BenchResult&) { ++tally.measured; },
                   [&](const outcome::FailedCriticalTime&) {
                       // Counted as failed but listed apart, so `failed` grows in step with
                       // `failures` and `time_failures` together.
                       ++tally.failed;
                       tally.time_failures.push_back(std::move(entry));
                   },
               },
               completion.outcome);
}

}  // namespace runner
