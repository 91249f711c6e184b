// The runner's side of its worker: the process that runs the tests, so that a test that crashes
// takes down the worker and not the process that reports. The worker is started when the first
// test is, and again after it dies; WorkerExecutor tells it which test to start (or to start
// next, sent ahead), and each completion reaches the run's queue with what this side keeps of the
// test (its descriptor, the record of its attempts). The worker's death reaches the queue too (a
// completion with the id kTestsLost), whereupon take_loss() says what the worker left behind. The
// worker's messages are read by the run loop's own thread, as the source its queue waits on.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "job/completion_queue.h"
#include "job/executor.h"
#include "worker/worker_protocol.h"
#include "worker/worker_slots.h"

namespace runner {

// What a dead worker left: how it ended, and for each test that was running in it whether its
// thread crashed and what it wrote.
struct WorkerLoss {
    struct Test {
        bool started = false;        // its thread had started in the worker
        int crash_signal = 0;        // 0 when its thread was not seen crashing
        bool ended_process = false;  // its thread called exit() or quick_exit()
        std::string output;
    };
    std::map<std::uint64_t, Test> tests;  // by child tag
    // The text that names how the worker ended, for a test whose thread was not seen crashing.
    std::string ended_text;
    // Some thread was seen ending the process: a crash, or a call of exit().
    bool any_crash_seen = false;
};

class WorkerLink final : public CompletionSource {
  public:
    // `args` start the worker (this program's own command line); `slots` is how many tests it may
    // run at once.
    WorkerLink(std::vector<std::string> args, std::size_t slots);
    ~WorkerLink();
    WorkerLink(const WorkerLink&) = delete;
    WorkerLink& operator=(const WorkerLink&) = delete;

    // Where completions, and the worker's death, go from now on: the current run's queue, which
    // waits on this link. Throws std::system_error.
    void report_to(std::shared_ptr<CompletionQueue> queue);

    void pump(std::chrono::steady_clock::time_point deadline, int wake) override;

    // How many tests the worker may run at once from now on; a worker started later is told too.
    void set_capacity(std::size_t capacity);
    // Starts the job's test in the worker, starting a worker first when there is none; or, with
    // `ahead`, sends it to start there when fewer tests run than the capacity. When no worker can
    // be started, the test's completion says why.
    void start(const std::shared_ptr<TestJob>& job, bool ahead = false);
    // Sends the tests started ahead since the last send, in one write, so that the worker reads
    // them at one wake-up.
    void send_the_tests_ahead();
    // Whether the completion with `id` held the tests sent ahead in the worker (they wait for
    // resume() or drop()).
    bool held_by(std::size_t id);
    // Lets the worker start the tests sent ahead again, when it holds them.
    void resume();
    // Holds the tests sent ahead, and takes back those that have not started: their tags, in the
    // order they were sent; none when the worker is gone (or does not answer).
    std::optional<std::vector<std::uint64_t>> drop();
    void terminate_children(std::uint64_t tag);
    void kill_children(std::uint64_t tag);
    // What the test wrote so far, with its stop note, as the worker sees it; what the shared slot
    // kept when the worker does not answer.
    std::string copy_as_stopped(std::uint64_t tag, bool with_stack);
    // When the test tagged `tag` started in the worker; none before it has, or after it ended.
    std::optional<std::chrono::steady_clock::time_point> started_at(std::uint64_t tag);

    // After kTestsLost: waits for the worker to be gone, ends the tools it left, removes the
    // paths its tests held, and says what became of the tests tagged `tags`.
    WorkerLoss take_loss(const std::vector<std::uint64_t>& tags);

    // Ends the worker in good order (it runs its exit cleanups), or kills it when it does not end
    // within a few seconds; then as take_loss(). Safe to call again.
    void shut_down();
    // Kills the worker, whose loss then reaches the run as any other: for a test thread in it
    // that never returns.
    void kill_for_replacement();
    // Kills the worker at once and removes its tests' paths, from whichever thread ends the
    // process, leaving the rest as it is.
    void kill_now();

  private:
    void spawn();
    // Fails the job's test, which no worker could be started for, with `message`.
    void fail_to_start(const TestJob& job, std::string message);
    void send_capacity();
    void send(const std::string& message);
    // Reads what the worker sent: at least one whole message or its end; with `all`, everything
    // there is to read now.
    void read_events(bool all = false);
    // The worker is gone for the run: it ended, or its channel to this process did.
    void mark_lost();
    // Reads until `done` or the worker's end, at most until `deadline`.
    template <typename Done>
    void pump_until(std::chrono::steady_clock::time_point deadline, Done done);
    void reap();
    void remove_left_paths();

    std::vector<std::string> args_;
    std::size_t slot_count_;
    // The main thread alone starts and reaps the worker; kill_now() may run on another thread (the
    // one an ending signal ends the process on) at any moment. So the main thread changes what
    // follows under the lock, and the slots live on while kill_now() still reads them.
    std::mutex state_mutex_;
    pid_t pid_ = 0;
    // Readable once the worker has ended: its end, whoever else holds its pipes (a child that a
    // test forked inherits them).
    int pidfd_ = -1;
    std::shared_ptr<WorkerSlots> slots_;
    bool closed_ = false;  // the process is ending: no new worker

    // The rest is the run loop's thread's alone.
    int commands_ = -1;
    int events_ = -1;
    worker::MessageReader reader_;
    int ended_status_ = 0;
    std::shared_ptr<CompletionQueue> queue_;
    std::map<std::uint64_t, std::string> outputs_;
    // The job of each test still running, by tag: its completion goes to the queue of the run
    // that started it, so that a test left running by one run never reports into the next.
    std::map<std::uint64_t, std::shared_ptr<TestJob>> in_flight_;
    std::size_t capacity_ = 1;
    bool ready_ = false;
    bool lost_ = false;
    // The channel ended (or carried what the worker never sends) while the worker ran: a test
    // closed or replaced a descriptor of the worker's, and the worker was killed for it.
    bool channel_lost_ = false;
    // The worker holds the tests sent ahead: after a completion that said so, or a drop.
    bool held_ = false;
    std::vector<std::size_t> held_by_;  // the ids of the completions that held it, not yet asked
    std::optional<std::vector<std::uint64_t>> dropped_;  // the answer to the last drop
    std::string unsent_;                                 // tests started ahead, not yet sent
};

// In the runner's process: when the process ends by other means than the run's own end (the
// third ending signal, say), the worker is killed and its tests' paths removed.
void remove_worker_leftovers_at_exit(WorkerLink* link);

}  // namespace runner
