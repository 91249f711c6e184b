// The tests of a run on threads of this process: each test starts on a thread of its own, or on
// the caller's thread when the system's thread limit is reached. The run waits for a lone test by
// joining its thread, with a bound so that it can look at its signals in between, and for several
// on the run's queue; a test given up on has its thread let go (detached). A test that crashes
// here ends the process; the worker (WorkerExecutor) is the executor that survives it. Only the
// run loop's thread calls it; what it shares with a test's thread is the job.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "job/executor.h"
#include "job/thread_start.h"

namespace runner {

class InProcessExecutor final : public Executor {
  public:
    InProcessExecutor(std::size_t stack_size, ThreadCreateFn create)
        : stack_size_(stack_size), create_(create) {}

    void begin_run(std::shared_ptr<CompletionQueue> queue) override;
    void begin_pass(std::size_t capacity) override { capacity_ = capacity; }
    bool start(const std::shared_ptr<TestJob>& job) override;
    std::optional<TestCompletion> wait(std::optional<Clock::time_point> deadline) override;
    bool finish(const TestJob& job) override;
    void end_children(TestJob& job, bool kill) override;
    std::string output_as_given_up(TestJob& job, bool with_stack) override;
    void let_go(const TestJob& job) override;
    bool abandon_all() override;

  private:
    std::size_t stack_size_;
    ThreadCreateFn create_;
    std::size_t capacity_ = 1;
    std::shared_ptr<CompletionQueue> queue_;
    // The threads not yet joined or let go, by test id.
    std::map<std::size_t, pthread_t> threads_;
    // How the threads joined before their completion was read ended, by test id.
    std::map<std::size_t, bool> joined_;
    bool let_go_of_a_thread_ = false;
};

}  // namespace runner
