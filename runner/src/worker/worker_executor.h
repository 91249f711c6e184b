// The tests of a run in the worker process (WorkerLink), so that a test that crashes fails alone
// and the run goes on. Three things are this executor's alone:
// - Tests are sent ahead: while every slot is taken, the next tests the loop offers go to the
//   worker, which starts each the moment a slot frees, with no round trip between the processes
//   in between. A test that fails (or runs out of time) there holds the tests sent after it until
//   the loop has acted on its completion; a run that stops takes back those not yet started.
// - The worker dies with a test that crashes or ends the process: the test seen doing it fails,
//   and the tests beside it run again. When no thread can be blamed, each runs again alone, so
//   that whichever ends its process alone is the one that fails, whatever the thread count.
// - A test whose thread never returns is ended with the worker, which is replaced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "job/executor.h"
#include "worker/worker_link.h"

namespace runner {

class WorkerExecutor final : public Executor {
  public:
    // `link` outlives the executor.
    explicit WorkerExecutor(WorkerLink& link) : link_(link) {}

    void begin_run(std::shared_ptr<CompletionQueue> queue) override;
    void begin_pass(std::size_t capacity) override;
    bool start(const std::shared_ptr<TestJob>& job) override;
    std::optional<TestCompletion> wait(std::optional<Clock::time_point> deadline) override;
    bool finish(const TestJob&) override { return true; }
    void end_children(TestJob& job, bool kill) override;
    std::string output_as_given_up(TestJob& job, bool with_stack) override;
    void let_go(const TestJob&) override { let_go_of_a_thread_ = true; }
    bool abandon_all() override;

    bool has_sent_ahead() const override { return !ahead_.empty(); }
    bool take_turn_of_first_sent_ahead(Turns& turns) override;
    void send_ahead(Turns& turns) override;
    void received(std::size_t id, Turns& turns) override;
    void settled() override;
    std::vector<QueuedTest> take_back_sent_ahead(Turns& turns) override;
    std::optional<Clock::time_point> started_at(const TestJob& job) override;

    bool can_end_hung_tests() const override { return true; }
    void end_hung_tests() override;
    Loss take_loss(Turns& turns) override;

  private:
    // Empties the tests sent ahead: those `started` in the worker take their turns, in order;
    // the others are returned, in order, to go back to the queue.
    template <typename Started>
    std::vector<QueuedTest> settle_sent_ahead(Turns& turns, Started started);

    WorkerLink& link_;
    std::shared_ptr<CompletionQueue> queue_;
    std::size_t capacity_ = 1;
    std::deque<SentAhead> ahead_;  // in the order they were sent
    // A completion read said the worker holds the tests sent ahead; it resumes them once the
    // loop has gone on past that completion.
    bool hold_seen_ = false;
    // The worker was killed to be rid of a test thread that never returned.
    bool replacing_ = false;
    // A test given up on runs on in the worker: the run ends as it would with its thread here.
    bool let_go_of_a_thread_ = false;
};

}  // namespace runner
