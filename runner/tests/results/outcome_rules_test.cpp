// The outcome rules, the time limit, and how completions are counted.
#include "results/outcome_rules.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <variant>

#include "runner/assertions.h"

namespace {

using runner::ExpectedFailure;
using runner::TestDescriptor;
using runner::TestEnd;
using runner::TestOutcome;
namespace outcome = runner::outcome;

// The position 12:4 set here is what the expected messages end with; an empty source_path makes
// the message leave the position out.
TestDescriptor descriptor(ExpectedFailure::Mode mode, std::string text = {},
                          std::string source_path = "src/x.cpp") {
    TestDescriptor d;
    d.name = "t";
    d.source_path = std::move(source_path);
    d.start_line = 12;
    d.start_col = 4;
    d.expected_failure = {mode, std::move(text)};
    return d;
}

// A default TestEnd stands for a body that returned normally.
const TestEnd kReturned{};
const TestEnd kFailedHook{TestEnd::Kind::failed, "hook was not called", {}};
// No message, only the name of the thrown type. An expected text then has nothing to be compared
// with, while the mode that accepts any failure still takes it.
const TestEnd kThrewInt{TestEnd::Kind::failed_without_text, {}, "int"};

// Turns an outcome into text so that a table can hold it and a mismatch prints readably. Only
// FailedWithMessage shows its content.
std::string describe(const TestOutcome& outcome) {
    if (std::holds_alternative<outcome::Passed>(outcome))
        return "passed";
    if (std::holds_alternative<outcome::Failed>(outcome))
        return "failed";
    if (const auto* m = std::get_if<outcome::FailedWithMessage>(&outcome)) {
        return "failed with message: " + m->message;
    }
    if (std::holds_alternative<outcome::FailedCriticalTime>(outcome))
        return "failed on time limit";
    // Covers the alternatives that no table here expects, so getting one of them fails the
    // comparison instead of passing for something else.
    return "other";
}

TEST(Outcome, FollowsTheExpectedFailureMode) {
    using Mode = ExpectedFailure::Mode;
    // Each mode meets a test that returned and one that failed. With a failure expected, returning
    // is the failure, and its message gives the place of the test. An expected text is searched
    // for within the message, so "not called" matches "hook was not called", and both texts are
    // quoted and escaped when they differ.
    const struct {
        const char* what;
        TestDescriptor test;
        TestEnd end;
        std::string expected;
    } cases[] = {
        {"none, returned", descriptor(Mode::none), kReturned, "passed"},
        {"none, failed", descriptor(Mode::none), kFailedHook, "failed"},
        {"none, threw a non-exception", descriptor(Mode::none), kThrewInt, "failed"},
        {"any, failed", descriptor(Mode::any), kFailedHook, "passed"},
        {"any, threw a non-exception", descriptor(Mode::any), kThrewInt, "passed"},
        {"any, returned", descriptor(Mode::any), kReturned,
         "failed with message: test did not fail as expected at src/x.cpp:12:4"},
        {"any, returned, no source path", descriptor(Mode::any, {}, ""), kReturned,
         "failed with message: test did not fail as expected"},
        {"text, matching", descriptor(Mode::containing, "not called"), kFailedHook, "passed"},
        {"text, empty text matches any message", descriptor(Mode::containing, ""), kFailedHook,
         "passed"},
        {"text, returned", descriptor(Mode::containing, "hook"), kReturned,
         "failed with message: test did not fail as expected at src/x.cpp:12:4"},
        {"text, mismatching", descriptor(Mode::containing, "spool \"db\""), kFailedHook,
         "failed with message: failure message does not contain the expected text\n"
         "      failure message: \"hook was not called\"\n"
         " expected to contain: \"spool \\\"db\\\"\""},
        {"text, no text to compare", descriptor(Mode::containing, "spool"), kThrewInt,
         "failed with message: failure carries no message to compare: a value of type `int` "
         "was thrown\n expected to contain: \"spool\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(runner::work_out_outcome(c.test, c.end)), c.expected) << c.what;
    }
}

TEST(Outcome, TimeLimitTurnsOnlyAPassReachingTheCriticalTimeIntoAFailure) {
    using namespace std::chrono_literals;
    runner::TimeOptions enforced;
    enforced.enforce = true;
    // The second value is the critical time: 99ms passes and 100ms fails. The first, 50ms, turns
    // no pass into a failure, as the 99ms case is beyond it.
    enforced.unit = {50ms, 100ms};
    runner::TimeOptions reported = enforced;
    reported.enforce = false;
    TestDescriptor unit = descriptor(ExpectedFailure::Mode::none);
    // The limits above are set for unit tests only, so the kind has to match for them to apply.
    unit.kind = runner::TestKind::unit;

    // A pass stays a pass if enforcement is off, if no time was measured or if no options were
    // given. A test that already failed keeps its own outcome, however long it took.
    const struct {
        TestOutcome outcome;
        std::optional<std::chrono::nanoseconds> time;
        std::optional<runner::TimeOptions> options;
        std::string expected;
    } cases[] = {
        {outcome::Passed{}, 100ms, enforced, "failed on time limit"},  // reaching is enough
        {outcome::Passed{}, 99ms, enforced, "passed"},
        {outcome::Passed{}, 5s, reported, "passed"},
        {outcome::Passed{}, std::nullopt, enforced, "passed"},
        {outcome::Passed{}, 5s, std::nullopt, "passed"},
        {outcome::Failed{}, 5s, enforced, "failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(runner::apply_critical_time(c.outcome, unit, c.time, c.options)),
                  c.expected);
    }
}

TEST(Outcome, RecordingSortsCompletionsIntoTheTally) {
    runner::RunTally tally;
    // Needed for the check of successes below: without it a passing test is counted but not kept.
    tally.show_output = true;
    auto completion = [](std::string name, TestOutcome outcome, std::string output) {
        runner::TestCompletion c;
        c.descriptor.name = std::move(name);
        c.outcome = std::move(outcome);
        c.output = std::move(output);
        return c;
    };
    runner::record_completion(tally, completion("p", outcome::Passed{}, "out"));
    runner::record_completion(tally, completion("f", outcome::Failed{}, "boom\n"));
    runner::record_completion(tally,
                              completion("m", outcome::FailedWithMessage{"why"}, "report\n"));
    runner::record_completion(tally, completion("i", outcome::Ignored{}, ""));
    runner::record_completion(tally, completion("b", outcome::BenchResult{}, ""));
    runner::record_completion(tally, completion("t", outcome::FailedCriticalTime{}, "slow"));

    EXPECT_EQ(tally.passed, 1u);
    // Three failures are counted but only f and m go into failures; t, over its time limit, has a
    // list of its own. Code that needs every failed test must read both lists.
    EXPECT_EQ(tally.failed, 3u);
    EXPECT_EQ(tally.ignored, 1u);
    EXPECT_EQ(tally.measured, 1u);
    // The size is asserted before the element is read, since an index into an empty vector is
    // undefined behaviour.
    ASSERT_EQ(tally.successes.size(), 1u);
    EXPECT_EQ(tally.successes[0].output, "out");
    ASSERT_EQ(tally.failures.size(), 2u);
    EXPECT_EQ(tally.failures[0].output, "boom\n");
    EXPECT_EQ(tally.failures[1].descriptor.name, "m");
    EXPECT_EQ(tally.failures[1].output, "report\nnote: why");  // no line break added
    ASSERT_EQ(tally.time_failures.size(), 1u);
    EXPECT_EQ(tally.time_failures[0].descriptor.name, "t");
    ASSERT_EQ(tally.ignored_tests.size(), 1u);
    EXPECT_EQ(tally.ignored_tests[0].name, "i");
}

// What passing tests wrote is needed only to show it; a run of many tests without show_output
// must not hold a copy of each passing test until the end, but still counts them.
TEST(Outcome, PassingTestsAreKeptOnlyWhenTheirOutputIsShown) {
    for (const bool show_output : {false, true}) {
        runner::RunTally tally;
        // The total is what allows room for the kept tests to be set aside once. Growing one by
        // one, a vector that doubles would go 1, 2, 4 and miss the capacity of 3 checked below.
        tally.total = 3;
        tally.show_output = show_output;
        for (const char* name : {"a", "b", "c"}) {
            runner::TestCompletion completion;
            completion.descriptor.name = name;
            completion.output = "out";
            runner::record_completion(tally, std::move(completion));
        }
        EXPECT_EQ(tally.passed, 3u) << "show_output " << show_output;
        EXPECT_EQ(tally.successes.size(), show_output ? 3u : 0u) << "show_output " << show_output;
        // Zero capacity shows that without show_output not even the room for the passing tests is
        // taken, which would matter in a run of many tests.
        EXPECT_EQ(tally.successes.capacity(), show_output ? 3u : 0u)
            << "show_output " << show_output;
    }
}

// Fail-fast stops on what is_failure calls a failure, and the verdict is the tally's count of
// failures: the two must agree on every outcome there is.
template <std::size_t... I>
void expect_failure_rules_agree(std::index_sequence<I...>) {
    (
        [] {
            const TestOutcome outcome(std::in_place_index<I>);
            // A fresh tally for each alternative, so that failed is 0 or 1 and speaks for this
            // outcome alone.
            runner::RunTally tally;
            runner::TestCompletion completion;
            completion.outcome = outcome;
            runner::record_completion(tally, completion);
            EXPECT_EQ(runner::is_failure(outcome), tally.failed == 1)
                << "outcome alternative " << I;
        }(),
        ...);
}

TEST(Outcome, FailFastAndTheTallyAgreeOnWhatAFailureIs) {
    // The indexes come from the size of the variant, so an alternative added to TestOutcome later
    // is checked without a change here.
    expect_failure_rules_agree(std::make_index_sequence<std::variant_size_v<TestOutcome>>());
}

}  // namespace
