// Where the tests of a run are run: on threads of this process (InProcessExecutor), or in a worker
// process, where a test that crashes takes down the worker and not the process that reports
// (WorkerExecutor). The run loop decides which test takes its turn when, watches its time and
// reports it; an executor starts the test's job, hands its completion to the run's queue, and
// ends the test's children or lets go of its thread when the loop says so. The loop knows no
// more of where its tests run than this interface.
//
// Two abilities are an executor's own, and the loop only gives them room:
// - It may start tests before their turn (sent ahead), so that no wait for the loop stands
//   between one test and the next. The loop offers it the next tests while every slot is taken
//   (Turns::next_to_send_ahead), and a test sent ahead takes its turn, as far as the reports and
//   the limits go, when a slot frees or when it ends, whichever is first.
// - It may lose every test it runs at once (its process died). The loss reaches the loop as a
//   completion with the id kTestsLost, and take_loss() says what became of each test: which one
//   ended the process and fails, and which run again.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "job/completion_queue.h"
#include "job/job.h"
#include "job/queued_test.h"
#include "results/outcome.h"

namespace runner {

// The id of the completion that tells the run loop that its executor lost the tests it ran.
inline constexpr std::size_t kTestsLost = static_cast<std::size_t>(-1);

// A test handed to the executor before its turn.
struct SentAhead {
    QueuedTest queued;
    std::shared_ptr<TestJob> job;
};

// The run loop's side, for an executor that sends tests ahead of their turn or loses its tests.
class Turns {
  public:
    // The next test of the pass, taken from its queue with its job, when one may start before
    // its turn now; none otherwise.
    virtual std::optional<SentAhead> next_to_send_ahead() = 0;
    // A test sent ahead takes its turn: from now on the run counts it as started.
    virtual void take_turn(SentAhead sent) = 0;
    // The jobs of the tests running by the run's count, in the order of their ids: taken their
    // turn, and neither finished nor given up on.
    virtual std::vector<std::shared_ptr<TestJob>> running_jobs() const = 0;

  protected:
    ~Turns() = default;
};

// What became of a test that the executor was running when it lost them all.
struct LostTest {
    std::size_t id = 0;
    // It ended the process (crashed, ended it, or ran alone there): it fails with this text.
    std::optional<std::string> failure;
    // Otherwise it runs again, alone when it may have met the test that ended the process.
    bool alone = false;
    std::string output;  // what it wrote before the loss
};

struct Loss {
    std::vector<LostTest> tests;
    // The tests sent ahead that never started, in their order: they run after the ones above.
    std::vector<QueuedTest> untaken;
};

class Executor {
  public:
    using Clock = std::chrono::steady_clock;

    virtual ~Executor() = default;

    // A run begins: its completions go to `queue` from now on, and every test of an earlier run
    // has been accounted for.
    virtual void begin_run(std::shared_ptr<CompletionQueue> queue) = 0;
    // A pass of the run begins: at most `capacity` of its tests run at once.
    virtual void begin_pass(std::size_t capacity) = 0;

    // Starts the job's test, whose turn has come. Returns false when it ran to its end on the
    // caller's thread before this returned (no thread could be had), where nothing could stop it.
    // Throws runner::Failure when the system refuses a thread for another reason.
    virtual bool start(const std::shared_ptr<TestJob>& job) = 0;
    // The next completion of the run's queue: none when `deadline` passed first, or when the
    // queue was interrupted. A wait on a test's thread returns now and then with none, for the
    // loop to look at its signals.
    virtual std::optional<TestCompletion> wait(std::optional<Clock::time_point> deadline) = 0;
    // The job's completion was read: returns whether its thread ended by returning from the test.
    virtual bool finish(const TestJob& job) = 0;

    // Asks the children of a running test to end (SIGTERM), or kills them, noting once into its
    // output what they were doing.
    virtual void end_children(TestJob& job, bool kill) = 0;
    // What a running test wrote so far, with its stop note and processes, for a test given up on;
    // `with_stack`, also where its thread is now (which may take a tenth of a second).
    virtual std::string output_as_given_up(TestJob& job, bool with_stack) = 0;
    // Nobody waits for the test any more: it was given up on, and its thread runs on.
    virtual void let_go(const TestJob& job) = 0;
    // The run ends with its running tests left to themselves; returns whether any thread was left
    // running or let go, so that the process must not wait for its threads.
    virtual bool abandon_all() = 0;

    // Sending ahead. By default an executor starts each test at its turn, and sends none ahead.
    virtual bool has_sent_ahead() const { return false; }
    // The first test sent ahead takes its turn, in place of a new start: false when none waits.
    virtual bool take_turn_of_first_sent_ahead(Turns&) { return false; }
    // Sends the next tests ahead, as many as it wants of those the loop offers.
    virtual void send_ahead(Turns&) {}
    // A completion of the test `id` was read: the tests sent ahead of it take their turns first.
    virtual void received(std::size_t /*id*/, Turns&) {}
    // The loop acted on every completion it read: what a failure among them changed is decided.
    virtual void settled() {}
    // The run starts no more tests: the tests sent ahead that started take their turns, and those
    // that did not come back, in their order.
    virtual std::vector<QueuedTest> take_back_sent_ahead(Turns&) { return {}; }
    // When the job's test really started, when that was after its turn came (it was sent, and
    // started a moment later); none otherwise, or before it has.
    virtual std::optional<Clock::time_point> started_at(const TestJob&) { return std::nullopt; }

    // Losing the tests. By default an executor never loses them, and cannot end a thread that
    // does not return.
    //
    // Whether it can end a test whose thread does not return, at the cost of the tests beside it,
    // which then run again; otherwise the run stops for such a test.
    virtual bool can_end_hung_tests() const { return false; }
    // Ends the place the hung tests run in; the loss reaches the run as any other.
    virtual void end_hung_tests() {}
    // After a kTestsLost completion: the tests sent ahead that had started take their turns, and
    // what became of every test it was running is said.
    virtual Loss take_loss(Turns&) { return {}; }
};

}  // namespace runner
