// The running tests on the runner's side and their threads: each test starts on a thread of its
// own, or on the caller's thread when the system's thread limit is reached; the runner waits for
// a thread by joining it, at once or until a deadline, and lets go of it (detaches it) when it
// gives the test up. Only the runner's main thread uses this; what it shares with a test's
// thread is the job.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>

#include "job/job.h"
#include "job/thread_start.h"
#include "results/outcome.h"

namespace runner {

class WorkerLink;

// A test from its start until its completion is read or the run gives it up. Every field is the
// runner's main thread's alone.
struct RunningTest {
    const TestDescriptor* test = nullptr;
    // None for an ignored test, one run on the runner's thread, and one whose thread is joined.
    std::optional<pthread_t> thread;
    // Shared with the test's thread, which writes its output into it while it runs; none for an
    // ignored test.
    std::shared_ptr<TestJob> job;
    // The runner's copy of the attempt record, for a test given up on: the job's own goes with
    // the completion.
    std::optional<AttemptRecord> attempt;
    // Whether the thread ended by returning from its body; known once it is joined.
    bool ended_normally = true;
};

class ThreadRunner {
  public:
    using Clock = std::chrono::steady_clock;

    ThreadRunner(std::size_t stack_size, ThreadCreateFn create)
        : stack_size_(stack_size), create_(create) {}

    // Records the test as running and, with a job, runs the job's test on a thread of its own;
    // at the system's thread limit it runs here, on the caller's thread, before this returns,
    // where nothing can stop it. Returns whether the test got a thread. Throws runner::Failure
    // when the system refuses a thread for another reason.
    bool start(std::size_t id, const TestDescriptor& test, std::shared_ptr<TestJob> job);
    // From now on a job's test is started in the worker process instead, which sends its
    // completion; the runner's side keeps the job for its tag and attempt, and no thread.
    void start_in(WorkerLink* worker) { worker_ = worker; }
    // Records as running a test sent to the worker ahead of its turn, which the worker starts
    // by itself when a slot frees.
    void record_sent_ahead(std::size_t id, const TestDescriptor& test,
                           std::shared_ptr<TestJob> job);

    std::size_t count() const { return running_.size(); }
    bool empty() const { return running_.empty(); }
    bool contains(std::size_t id) const { return running_.count(id) != 0; }
    // The running tests, by id, for the deadlines and the end of a stopped run.
    std::map<std::size_t, RunningTest>& running() { return running_; }

    // Joins the test's thread, unless it is joined already or the test had none, and returns
    // whether the thread ended normally.
    bool join(std::size_t id);
    // As join, but gives up at `until`: none when the thread is still running then.
    std::optional<bool> join_until(std::size_t id, Clock::time_point until);

    // Takes the test out of the running ones.
    RunningTest take(std::size_t id);
    // Lets go of the thread of a test given up on: nobody waits for it any more.
    void let_go(RunningTest& running);
    // Lets every running test go on with nobody waiting for it; returns whether any test was
    // left running or given up on, so that the process must not wait for its threads.
    bool abandon_all();

  private:
    std::size_t stack_size_;
    ThreadCreateFn create_;
    std::map<std::size_t, RunningTest> running_;
    WorkerLink* worker_ = nullptr;
    bool let_go_of_a_thread_ = false;
};

}  // namespace runner
