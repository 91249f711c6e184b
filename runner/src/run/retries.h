// Retries: which tests may be run again and what counts as a failed attempt (the policy), then the
// scheduler's side, the tests waiting for another attempt, after every test that was already
// queued, and the failed attempts of each until its last attempt ends.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "options/retries_options.h"
#include "results/outcome.h"

namespace runner {

class RetryPolicy {
  public:
    RetryPolicy(const RetryOptions& options, const std::vector<TestDescriptor>& tests);

    // Whether any test of the run may be run more than once; when not, the run carries nothing
    // of attempts.
    bool in_play() const { return in_play_; }
    FlakyResult flaky_result() const { return options_.flaky_result; }

    // The entry's own count or the run's, plus the first attempt. A test that expects a failure
    // and a benchmark get one attempt: the first is a pass by failing, the second a measurement.
    unsigned attempts_for(const TestDescriptor& test) const;

  private:
    RetryOptions options_;
    bool in_play_ = false;
};

// Whether an attempt that ended with `outcome` failed, so that the test may be run again. The one
// place that says so: an outcome that a later kind of failure (a time limit) adds counts here.
bool is_failed_attempt(const TestOutcome& outcome);

class RetriedTests {
  public:
    explicit RetriedTests(const RetryOptions& options, const std::vector<TestDescriptor>& tests)
        : policy_(options, tests) {}

    bool in_play() const { return policy_.in_play(); }

    // The record a test's first attempt carries, or none when the test gets one attempt.
    std::optional<AttemptRecord> first_attempt(const TestDescriptor& test) const;

    // Whether the completion is a failed attempt that another attempt follows.
    bool will_retry(const TestCompletion& completion) const;
    // Keeps the failed attempt and queues the test for its next attempt.
    void queue(TestCompletion completion);

    bool has_pending() const { return !pending_.empty(); }
    struct Retry {
        std::size_t id;
        const TestDescriptor* test;  // valid until the same test is retried again
        AttemptRecord attempt;
    };
    // Takes the oldest queued test, to be started now.
    Retry start_next();
    // Takes every test still waiting for its next attempt, oldest first: the run stopped.
    std::vector<TestDescriptor> take_pending_tests();

    // On a test's last attempt: hands it the attempts that failed before it, marks it flaky when
    // it passed after failing, and makes a flaky test a failure when flaky tests count as failed.
    void settle(TestCompletion& completion);

  private:
    RetryPolicy policy_;
    std::deque<Retry> pending_;
    // The descriptors of started retries, by id, for the reports of a still-running test.
    std::map<std::size_t, TestDescriptor> started_;
    std::map<std::size_t, std::vector<FailedAttempt>> failed_attempts_;
};

// Counts a settled completion's flakiness and moves its failed attempts into the tally, before the
// completion itself is recorded.
void record_attempts(RunTally& tally, TestCompletion& completion);

}  // namespace runner
