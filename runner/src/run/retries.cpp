// A failed attempt keeps its output and why it failed until the test settles, so that the reports
// of its last attempt can show every attempt before it.
#include "run/retries.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "results/outcome_rules.h"

namespace runner {
namespace {

FailedAttempt failed_attempt(TestCompletion& completion) {
    FailedAttempt failed{completion.attempt->number, std::string(failure_type(completion.outcome)),
                         std::move(completion.attempt->failure_message),
                         std::move(completion.output), std::string()};
    if (const auto* with_message = std::get_if<outcome::FailedWithMessage>(&completion.outcome)) {
        failed.message = with_message->message;
    } else if (std::holds_alternative<outcome::FailedCriticalTime>(completion.outcome)) {
        failed.message = "time limit exceeded";
    }
    // A final failure of either kind says nothing of why in its output; its report adds it.
    if (!std::holds_alternative<outcome::Failed>(completion.outcome)) {
        failed.note = "note: " + failed.message;
    }
    return failed;
}

}  // namespace

RetryPolicy::RetryPolicy(const RetryOptions& options, const std::vector<TestDescriptor>& tests)
    : options_(options) {
    in_play_ = std::any_of(tests.begin(), tests.end(),
                           [this](const TestDescriptor& test) { return attempts_for(test) > 1; });
}

unsigned RetryPolicy::attempts_for(const TestDescriptor& test) const {
    if (test.is_benchmark() || test.expected_failure.mode != ExpectedFailure::Mode::none) {
        return 1;
    }
    const unsigned retries = test.retries.value_or(options_.retries);
    // A count so large that the sum would wrap allows as many attempts as there can be.
    return retries == static_cast<unsigned>(-1) ? retries : retries + 1;
}

bool is_failed_attempt(const TestOutcome& outcome) {
    return is_failure(outcome);
}

std::optional<AttemptRecord> RetriedTests::first_attempt(const TestDescriptor& test) const {
    const unsigned allowed = policy_.attempts_for(test);
    if (allowed <= 1) {
        return std::nullopt;
    }
    AttemptRecord attempt;
    attempt.allowed = allowed;
    return attempt;
}

bool RetriedTests::will_retry(const TestCompletion& completion) const {
    return completion.attempt && completion.attempt->number < completion.attempt->allowed &&
           is_failed_attempt(completion.outcome);
}

void RetriedTests::queue(TestCompletion completion) {
    failed_attempts_[completion.id].push_back(failed_attempt(completion));
    AttemptRecord next;
    next.number = completion.attempt->number + 1;
    next.allowed = completion.attempt->allowed;
    pending_.push_back({completion.id, nullptr, next});
    started_[completion.id] = std::move(completion.descriptor);
}

RetriedTests::Retry RetriedTests::start_next() {
    Retry retry = std::move(pending_.front());
    pending_.pop_front();
    retry.test = &started_.at(retry.id);
    return retry;
}

std::vector<TestDescriptor> RetriedTests::take_pending_tests() {
    std::vector<TestDescriptor> tests;
    for (const Retry& retry : pending_) {
        tests.push_back(started_.at(retry.id));
    }
    pending_.clear();
    return tests;
}

void RetriedTests::settle(TestCompletion& completion) {
    const auto found = failed_attempts_.find(completion.id);
    if (found == failed_attempts_.end()) {
        return;
    }
    AttemptRecord& attempt = *completion.attempt;
    attempt.earlier_failures = std::move(found->second);
    failed_attempts_.erase(found);
    started_.erase(completion.id);
    if (!std::holds_alternative<outcome::Passed>(completion.outcome)) {
        return;
    }
    attempt.flaky = true;
    if (policy_.flaky_result() == FlakyResult::fail) {
        completion.outcome = outcome::FailedWithMessage{
            "flaky: passed on attempt " + std::to_string(attempt.number) + " of " +
            std::to_string(attempt.allowed) + ", and flaky tests count as failed"};
    }
}

void record_attempts(RunTally& tally, TestCompletion& completion) {
    if (!completion.attempt) {
        return;
    }
    AttemptRecord& attempt = *completion.attempt;
    if (attempt.flaky) {
        tally.flaky = tally.flaky.value_or(0) + 1;
    }
    if (attempt.earlier_failures.empty()) {
        return;
    }
    // Only a test that failed and then passed is flaky; one that failed in the end keeps its
    // earlier attempts for its failure's report (record_completion() takes them).
    if (attempt.flaky) {
        tally.flaky_tests.push_back(
            {completion.descriptor.name, std::move(attempt.earlier_failures), attempt.number});
    } else if (std::holds_alternative<outcome::Ignored>(completion.outcome)) {
        tally.skipped_after_failures.push_back(
            {completion.descriptor.name, std::move(attempt.earlier_failures), attempt.number});
    }
}

}  // namespace runner
