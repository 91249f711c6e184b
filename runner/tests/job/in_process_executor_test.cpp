// The in-process executor: a test on a thread of its own or, at the system's thread limit, on the
// caller's; how its thread ended, whichever way the run waited for it; and letting go of threads.
#include "job/in_process_executor.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The job posts its completion to the queue passed in, so that must be the queue the executor got
// in begin_run, or wait would not see it. Capture is off, as these tests look only at threads and
// completions.
std::shared_ptr<runner::TestJob> job_for(std::size_t id, std::function<void()> body,
                                         const std::shared_ptr<runner::CompletionQueue>& queue) {
    auto job = std::make_shared<runner::TestJob>();
    job->id = id;
    job->test.name = "test_" + std::to_string(id);
    job->test.run = std::move(body);
    job->capture = false;
    job->queue = queue;
    return job;
}

// Passed in place of pthread_create, whose signature it must match. It reports failure as
// pthread_create does, by returning the error number, and starts no thread.
int refuse_for_thread_limit(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

// A completion arrives even when the body leaves through pthread_exit, so it alone does not tell
// how the thread ended. finish does: true if the body returned, false if it exited the thread.
TEST(InProcessExecutor, KeepsHowAThreadEndedWhicheverWayTheRunWaited) {
    struct Case {
        const char* name;
        bool exits_thread;
        std::size_t capacity;  // one test at a time: the wait joins the thread
    };
    for (const Case& c :
         {Case{"returns, several at once", false, 2}, Case{"returns, one at a time", false, 1},
          Case{"exits, several at once", true, 2}, Case{"exits, one at a time", true, 1}}) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_shared<runner::CompletionQueue>();
        runner::InProcessExecutor executor(runner::kDefaultTestStack, ::pthread_create);
        executor.begin_run(queue);
        executor.begin_pass(c.capacity);
        // A copy for the body to capture by value, so that the test's thread holds no reference to
        // the loop's case.
        const bool exits = c.exits_thread;
        auto job = job_for(
            4,
            [exits] {
                if (exits)
                    ::pthread_exit(nullptr);
            },
            queue);
        ASSERT_TRUE(executor.start(job));
        std::optional<runner::TestCompletion> completion;
        // An empty result need not mean the deadline has passed: with a capacity of 1 the wait
        // also comes back early, so it is repeated.
        while (!completion) {
            completion = executor.wait(std::chrono::steady_clock::now() + 60s);
        }
        EXPECT_EQ(completion->id, 4u);
        EXPECT_EQ(executor.finish(*job), !c.exits_thread);
        // After finish the executor has no thread left to give up on.
        EXPECT_FALSE(executor.abandon_all());
    }
}

TEST(InProcessExecutor, AWaitOnALoneTestsThreadComesBackForTheSignals) {
    auto queue = std::make_shared<runner::CompletionQueue>();
    runner::InProcessExecutor executor(runner::kDefaultTestStack, ::pthread_create);
    executor.begin_run(queue);
    executor.begin_pass(1);
    auto release = std::make_shared<std::promise<void>>();
    // The body captures its own copy of the shared future and blocks on it, so the test decides
    // when the thread may end.
    std::shared_future<void> released = release->get_future().share();
    auto job = job_for(
        1, [released] { released.wait(); }, queue);
    ASSERT_TRUE(executor.start(job));
    // No deadline: the wait still returns, for the run to look for an ending signal.
    EXPECT_FALSE(executor.wait(std::nullopt).has_value());
    // Released only after the empty wait above, which therefore cannot have been the result of a
    // test already over.
    release->set_value();
    std::optional<runner::TestCompletion> completion;
    while (!completion) {
        completion = executor.wait(std::nullopt);
    }
    EXPECT_TRUE(executor.finish(*job));
}

TEST(InProcessExecutor, AtTheThreadLimitRunsTheTestOnTheCallersThreadBeforeReturning) {
    auto queue = std::make_shared<runner::CompletionQueue>();
    runner::InProcessExecutor executor(runner::kDefaultTestStack, refuse_for_thread_limit);
    executor.begin_run(queue);
    executor.begin_pass(2);
    // Needs no lock, and the body may capture it by reference: it runs on this very thread and is
    // over before start returns.
    std::thread::id ran_on;
    auto job = job_for(
        1, [&] { ran_on = std::this_thread::get_id(); }, queue);
    EXPECT_FALSE(executor.start(job));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // A deadline of now leaves no time to wait, so the completion must already be queued when
    // start returns false.
    EXPECT_EQ(executor.wait(std::chrono::steady_clock::now()).value().id, 1u);
    // With no thread to have ended early, the test counts as one that returned.
    EXPECT_TRUE(executor.finish(*job));
}

TEST(InProcessExecutor, AbandonsTheRunningAndRemembersATestLetGo) {
    auto queue = std::make_shared<runner::CompletionQueue>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    runner::InProcessExecutor executor(runner::kDefaultTestStack, ::pthread_create);
    executor.begin_run(queue);
    executor.begin_pass(2);
    auto job = job_for(
        1, [released] { released.wait(); }, queue);
    ASSERT_TRUE(executor.start(job));
    // The body is still blocked, so the deadline must pass without a completion; this shows the
    // test is running when it is let go.
    EXPECT_FALSE(executor.wait(std::chrono::steady_clock::now() + 10ms).has_value());

    executor.let_go(*job);
    EXPECT_TRUE(executor.abandon_all()) << "a thread let go is still running";
    EXPECT_FALSE(executor.abandon_all()) << "a new run starts with none let go";
    release->set_value();
    // A test let go still posts its completion to the queue. Taking it here also keeps this test
    // from ending before the released body has run.
    EXPECT_EQ(queue->pop().id, 1u);
}

}  // namespace
