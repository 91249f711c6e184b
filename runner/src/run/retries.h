// The scheduler's side of retries: the tests waiting for another attempt, after every test that
// was already queued, and the failed attempts of each until its last attempt ends.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "run/retry_policy.h"

namespace runner {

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
