// The pass queue: the order in which a pass takes its tests, the ids and attempt records they
// carry, and what it hands over as not run when the run stops.
#include "run/pass_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using runner::TestDescriptor;

TestDescriptor named(std::string name, std::optional<unsigned> retries = std::nullopt) {
    TestDescriptor test;
    test.name = std::move(name);
    test.run = [] {};
    test.retries = retries;
    return test;
}

std::vector<std::string> names(const std::vector<TestDescriptor>& tests) {
    std::vector<std::string> result;
    for (const TestDescriptor& test : tests) {
        result.push_back(test.name);
    }
    return result;
}

// Fails the attempt the queue handed out, so that the test waits to be run again.
void fail_attempt(runner::RetriedTests& retried, const runner::PassQueue::Next& next) {
    runner::TestCompletion completion{next.id,      *next.test,    runner::outcome::Failed{},
                                      std::nullopt, std::string(), next.attempt};
    ASSERT_TRUE(retried.will_retry(completion));
    retried.queue(std::move(completion));
}

TEST(PassQueue, TakesTheTestsInOrderWithIdsFromTheFirstOne) {
    const std::vector<TestDescriptor> tests{named("a"), named("b")};
    runner::RetriedTests retried(runner::RetryOptions{}, tests);
    runner::PassQueue queue(tests, 7, retried);
    std::vector<std::pair<std::size_t, std::string>> taken;
    while (queue.has_next()) {
        const runner::PassQueue::Next next = queue.take_next();
        EXPECT_FALSE(next.attempt.has_value()) << "no test may run twice";
        taken.emplace_back(next.id, next.test->name);
    }
    EXPECT_EQ(taken, (std::vector<std::pair<std::size_t, std::string>>{{7, "a"}, {8, "b"}}));
}

TEST(PassQueue, RunsAFailedAttemptAgainAfterEveryQueuedTestUnderTheSameId) {
    const std::vector<TestDescriptor> tests{named("flaky", 1), named("b"), named("c")};
    runner::RetriedTests retried(runner::RetryOptions{}, tests);
    runner::PassQueue queue(tests, 0, retried);
    const runner::PassQueue::Next first = queue.take_next();
    ASSERT_TRUE(first.attempt.has_value());
    EXPECT_EQ(first.attempt->number, 1u);
    EXPECT_EQ(first.attempt->allowed, 2u);
    fail_attempt(retried, first);

    std::vector<std::string> order;
    runner::PassQueue::Next next{};
    while (queue.has_next()) {
        next = queue.take_next();
        order.push_back(next.test->name);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "flaky"}));
    EXPECT_EQ(next.id, 0u);
    ASSERT_TRUE(next.attempt.has_value());
    EXPECT_EQ(next.attempt->number, 2u);
}

TEST(PassQueue, HandsOverTheTestsNotStartedAndThoseWaitingForAnotherAttempt) {
    const std::vector<TestDescriptor> tests{named("flaky", 2), named("b"), named("c"), named("d")};
    runner::RetriedTests retried(runner::RetryOptions{}, tests);
    runner::PassQueue queue(tests, 0, retried);
    fail_attempt(retried, queue.take_next());
    queue.take_next();  // b: running when the run stops, so not the queue's to hand over

    std::vector<TestDescriptor> not_run{named("from_before")};
    queue.take_not_run(not_run);
    EXPECT_EQ(names(not_run), (std::vector<std::string>{"from_before", "c", "d", "flaky"}));
    EXPECT_FALSE(queue.has_next());
    EXPECT_FALSE(retried.has_pending());
}

}  // namespace
