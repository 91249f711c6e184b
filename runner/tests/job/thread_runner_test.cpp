// The thread runner: a test on a thread of its own or, at the system's thread limit, on the
// caller's; how its thread ended, whichever way it was joined; and letting go of threads.
#include "job/thread_runner.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;
using runner::TestDescriptor;

// The caller keeps its own hold on the queue, because these tests read completions from it
// directly: the thread runner only starts and joins threads.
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

// EAGAIN is what pthread_create returns when the system has no room for another thread; the runner
// must then fall back to the calling thread.
int refuse_for_thread_limit(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

// A pthread can be joined only once, so the runner has to remember the answer: after a successful
// join_until, join must repeat the same result instead of joining again.
TEST(ThreadRunner, KeepsHowAThreadEndedWhicheverWayItWasJoined) {
    struct Case {
        const char* name;
        bool exits_thread;
        bool join_until_first;
    };
    for (const Case& c :
         {Case{"returns, joined", false, false}, Case{"returns, joined in turn", false, true},
          Case{"exits, joined", true, false}, Case{"exits, joined in turn", true, true}}) {
        SCOPED_TRACE(c.name);
        auto queue = std::make_shared<runner::CompletionQueue>();
        runner::ThreadRunner threads(runner::kDefaultTestStack, ::pthread_create);
        const bool exits = c.exits_thread;
        auto job = job_for(
            4,
            [exits] {
                if (exits)
                    ::pthread_exit(nullptr);
            },
            queue);
        const TestDescriptor descriptor = job->test;
        ASSERT_TRUE(threads.start(4, descriptor, job));
        EXPECT_TRUE(threads.contains(4));
        if (c.join_until_first) {
            // The minute is only a guard against a hang. An empty optional would mean the thread
            // was still running at the deadline, which differs from false, a thread that exited
            // early.
            const std::optional<bool> joined =
                threads.join_until(4, std::chrono::steady_clock::now() + 60s);
            ASSERT_TRUE(joined.has_value());
            EXPECT_EQ(*joined, !c.exits_thread);
        }
        EXPECT_EQ(threads.join(4), !c.exits_thread);
        // The completion waits in the queue however late it is read, so joining before popping
        // loses nothing.
        EXPECT_EQ(queue->pop().id, 4u);
        // take removes the entry and hands it over, which is why the runner is empty afterwards;
        // the join has already used up the thread handle.
        const runner::RunningTest running = threads.take(4);
        EXPECT_FALSE(running.thread.has_value());
        EXPECT_TRUE(threads.empty());
        EXPECT_FALSE(threads.abandon_all());
    }
}

TEST(ThreadRunner, AtTheThreadLimitRunsTheTestOnTheCallersThreadBeforeReturning) {
    auto queue = std::make_shared<runner::CompletionQueue>();
    runner::ThreadRunner threads(runner::kDefaultTestStack, refuse_for_thread_limit);
    std::thread::id ran_on;
    auto job = job_for(
        1, [&] { ran_on = std::this_thread::get_id(); }, queue);
    // The attempt is set only to see that start copies it into the runner's own entry; the number
    // 2 tells it from a default record.
    job->attempt = runner::AttemptRecord{};
    job->attempt->number = 2;
    const TestDescriptor descriptor = job->test;
    // False means that no thread was made, not that the test was refused: it has run, and its
    // entry stays in running() until taken.
    EXPECT_FALSE(threads.start(1, descriptor, job));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    ASSERT_TRUE(threads.running().at(1).attempt.has_value()) << "kept for a test given up on";
    EXPECT_EQ(threads.running().at(1).attempt->number, 2u);
    EXPECT_EQ(queue->pop_until(std::chrono::steady_clock::now()).value().id, 1u);
    // Joining an entry without a thread does not block and reports a normal return.
    EXPECT_TRUE(threads.join(1));
}

TEST(ThreadRunner, AbandonsTheRunningAndRemembersATestLetGo) {
    auto queue = std::make_shared<runner::CompletionQueue>();
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    runner::ThreadRunner threads(runner::kDefaultTestStack, ::pthread_create);
    // A descriptor with a null job makes an entry without a thread. It still counts as running,
    // hence the count of 2 below.
    const TestDescriptor ignored;
    EXPECT_FALSE(threads.start(0, ignored, nullptr)) << "an ignored test gets no thread";
    auto job = job_for(
        1, [released] { released.wait(); }, queue);
    const TestDescriptor descriptor = job->test;
    ASSERT_TRUE(threads.start(1, descriptor, job));
    EXPECT_EQ(threads.count(), 2u);
    EXPECT_FALSE(threads.join_until(1, std::chrono::steady_clock::now() + 10ms).has_value());

    runner::RunningTest given_up = threads.take(1);
    // let_go takes over the thread handle, leaving given_up without one, and the runner remembers
    // that a thread is still out there.
    threads.let_go(given_up);
    EXPECT_FALSE(given_up.thread.has_value());
    // Removes the last entry, so that the true from abandon_all can come only from the thread let
    // go.
    threads.take(0);
    EXPECT_TRUE(threads.abandon_all()) << "a thread let go is still running";
    // Ends the blocked body only after abandon_all has been checked; the pop then waits for its
    // completion, so the thread does not stay blocked past this test.
    release->set_value();
    EXPECT_EQ(queue->pop().id, 1u);
}

}  // namespace
