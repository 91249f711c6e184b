// The run loop: the tests of a pass are taken from their queue and run on their threads, at most
// as many at once as the pass's capacity, the completions are read and reported, and the main
// thread sleeps in between until a completion arrives or the next deadline falls due, so that it
// costs nothing while tests run. One test at a time is a capacity of one.
//
// A run can stop before every test has finished: fail-fast after a failure, a test that ran out
// of time and did not return within the grace period, the launcher's limit for the whole run
// drawing near, or an ending signal handed over by the process layer. Whatever stopped it, the run
// still reports every test: finished, given up on (failed, with what it wrote so far), abandoned
// while running, or not run.
#include "run/run.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <memory>
#include <set>

#include "job/completion_queue.h"
#include "job/job.h"
#include "job/stopped_processes.h"
#include "job/thread_runner.h"
#include "job/time_limits.h"
#include "results/outcome_rules.h"
#include "run/deadlines.h"
#include "run/pass_queue.h"
#include "run/retries.h"
#include "run/signal_handover.h"
#include "worker/worker_link.h"
#include "worker/worker_slots.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;
using Cause = outcome::FailedWithMessage::Cause;

// How often a run on one thread, waiting for its test's thread to end, looks for an ending
// signal: the end of a thread cannot be waited for together with anything else.
constexpr auto kSignalPoll = std::chrono::milliseconds(100);
// How long the signal's thread waits for the reports beyond the grace period the running tests
// get: writing them takes moments, unless the output blocks.
constexpr auto kReportPatience = std::chrono::seconds(10);

// How many tests the runner sends its worker ahead of their turn, at most; it sends more once half
// have started, so that the worker reads a batch of them at a time rather than wake for each.
constexpr std::size_t kMostSentAhead = 32;

enum class Stop { none, fail_fast, hung_test, run_over, signal };

// Every test thread tags the children it starts with a number of its own.
std::uint64_t next_child_tag() {
    static std::atomic<std::uint64_t> last{0};
    return ++last;
}

std::string interrupted_text(int signal) {
    const char* name = ::sigabbrev_np(signal);
    return "interrupted by " +
           (name != nullptr ? "SIG" + std::string(name) : "signal " + std::to_string(signal));
}

void set_failure(TestCompletion& completion, std::string message, Cause cause) {
    if (completion.attempt) {
        completion.attempt->failure_message = message;
    }
    completion.outcome = outcome::FailedWithMessage{std::move(message), cause};
}

class Scheduler {
  public:
    Scheduler(ReportFormat& format, const RunSettings& settings, RunTally& tally,
              RetriedTests& retried)
        : format_(format),
          settings_(settings),
          tally_(tally),
          retried_(retried),
          deadlines_(settings.options),
          threads_(settings.stack_size, settings.create_thread),
          queue_(std::make_shared<CompletionQueue>()) {
        if (WorkerLink* worker = settings.worker) {
            threads_.start_in(worker);
            worker->report_to(queue_);
            // An earlier run may have left it holding the tests it is sent.
            worker->resume();
            deadlines_.end_children_by([worker](std::uint64_t tag, bool kill) {
                kill ? worker->kill_children(tag) : worker->terminate_children(tag);
            });
        }
    }

    const std::shared_ptr<CompletionQueue>& queue() const { return queue_; }
    bool must_end() const { return stop_ != Stop::none && stop_ != Stop::fail_fast; }
    std::chrono::nanoseconds report_patience() const {
        return deadlines_.limits().grace() + kReportPatience;
    }

    // Runs the tests of `tests`, at most `capacity` at once. Returns false when the run stopped
    // early; the tally then says why and which tests did not finish.
    bool run_pass(PassQueue& tests, std::size_t capacity, bool measure_benchmarks) {
        capacity_ = capacity;
        while (!must_stop(tests, Clock::now())) {
            if (!has_work(tests) && threads_.empty()) {
                deadlines_.forget_warnings();
                return true;
            }
            if (hold_seen_) {
                // Whatever the failure changed was decided when it was read; the tests sent
                // ahead are still the next ones.
                settings_.worker->resume();
                hold_seen_ = false;
            }
            if (alone_ && !threads_.contains(*alone_)) {
                alone_.reset();
            }
            while (threads_.count() < capacity && has_work(tests) &&
                   !deadlines_.run_is_over(Clock::now())) {
                if (!ahead_.empty()) {
                    take_turn_of_first_ahead();
                } else if (alone_ || (tests.next_is_alone() && !threads_.empty())) {
                    break;  // a test that runs alone waits for the others, and holds back the rest
                } else {
                    start_next(tests, capacity, measure_benchmarks);
                }
            }
            if (!ahead_.empty() && deadlines_.run_is_over(Clock::now())) {
                take_back_ahead(tests);
            }
            send_ahead(tests, capacity, measure_benchmarks);
            if (threads_.empty()) {
                continue;  // tests are left, and no time to start them: the run is over
            }
            // A test in the worker has no thread here to join.
            std::optional<TestCompletion> completion = capacity == 1 && settings_.worker == nullptr
                                                           ? wait_in_turn(tests)
                                                           : wait_for_any(tests);
            if (!completion) {
                break;  // the run stopped while it waited
            }
            if (completion->id == kWorkerLost) {
                recover_from_lost_worker(tests);
                continue;
            }
            if (WorkerLink* worker = settings_.worker) {
                // A test sent ahead may end before the runner gave it its turn.
                take_turns_through(completion->id);
                hold_seen_ = hold_seen_ || worker->held_by(completion->id);
                adopt(*completion);
            }
            finish(std::move(*completion));
        }
        take_back_ahead(tests);
        wind_down(tests);
        return false;
    }

    // Lets tests that are still running go on without anyone waiting for them; returns whether
    // there were any.
    bool abandon_running() { return threads_.abandon_all(); }

  private:
    // A test sent to the worker before its turn, so that the worker starts it the moment a slot
    // frees, with no round trip between the processes in between. It has not been reported as
    // started: it takes its turn here when a test ends, as it would have started then.
    struct SentAhead {
        PassQueue::Next next;
        std::shared_ptr<TestJob> job;
    };

    bool has_work(const PassQueue& tests) const { return tests.has_next() || !ahead_.empty(); }

    // Sends the next tests to the worker while every slot is taken, up to kMostSentAhead (or the
    // capacity, when larger) and again once half of them have taken their turns: only tests that
    // run in the worker, with their output captured, and whose order nothing can change but a
    // failure, which holds them there until the runner has seen it.
    void send_ahead(PassQueue& tests, std::size_t capacity, bool measure_benchmark) {
        const std::size_t most = std::max(capacity, kMostSentAhead);
        // Without capture a test's output reaches standard output as it is written: the test
        // must not start before its line is out.
        if (settings_.worker == nullptr || !settings_.capture() || measure_benchmark ||
            hold_seen_ || alone_ || tests.next_is_alone() || threads_.count() < capacity ||
            ahead_.size() > most / 2) {
            return;
        }
        while (ahead_.size() < most && !deadlines_.run_is_over(Clock::now())) {
            const TestDescriptor* test = tests.peek_first_attempt();
            if (test == nullptr || !should_run(*test)) {
                break;
            }
            PassQueue::Next next = tests.take_next();
            std::shared_ptr<TestJob> job =
                make_job(next.id, *next.test, false, std::optional<AttemptRecord>(next.attempt));
            settings_.worker->start(*job, false, true, capacity);
            ahead_.push_back({std::move(next), std::move(job)});
        }
        settings_.worker->send_the_tests_ahead();
    }

    // The first test sent ahead starts here, as far as the reports and the limits go.
    void take_turn_of_first_ahead() {
        SentAhead sent = std::move(ahead_.front());
        ahead_.pop_front();
        announce(sent.next, capacity_);
        const std::size_t id = sent.next.id;
        const std::uint64_t child_tag = sent.job->child_tag;
        threads_.record_sent_ahead(id, *sent.next.test, std::move(sent.job));
        deadlines_.watch(id, *sent.next.test, child_tag, Clock::now());
    }

    // The tests sent ahead up to the one with `id`, which ended, take their turns.
    void take_turns_through(std::size_t id) {
        const auto found = std::find_if(ahead_.begin(), ahead_.end(),
                                        [id](const SentAhead& sent) { return sent.next.id == id; });
        if (found == ahead_.end()) {
            return;
        }
        const auto count = found - ahead_.begin() + 1;
        for (auto i = count; i > 0; --i) {
            take_turn_of_first_ahead();
        }
    }

    // The run starts no more tests: the worker gives back the tests sent ahead that it has not
    // started, which go back to the queue; the ones it started take their turns.
    void take_back_ahead(PassQueue& tests) {
        if (ahead_.empty()) {
            return;
        }
        WorkerLink* worker = settings_.worker;
        const std::optional<std::vector<std::uint64_t>> dropped = worker->drop();
        tests.put_back_untaken(settle_ahead([&](std::uint64_t tag) {
            return dropped ? std::find(dropped->begin(), dropped->end(), tag) == dropped->end()
                           : worker->started_at(tag).has_value();
        }));
    }

    // Empties the tests sent ahead: those `started` in the worker take their turns, in order;
    // the others are returned, in order, to go back to the queue.
    template <typename Started>
    std::vector<PassQueue::Next> settle_ahead(Started started) {
        std::vector<PassQueue::Next> untaken;
        while (!ahead_.empty()) {
            if (started(ahead_.front().job->child_tag)) {
                take_turn_of_first_ahead();
            } else {
                untaken.push_back(std::move(ahead_.front().next));
                ahead_.pop_front();
            }
        }
        return untaken;
    }

    // Whether the run stops now, and why: the one place that decides it, and says so in the
    // tally. A failure under fail-fast stops the run even after its last test; otherwise a run
    // with nothing left to do has completed, whatever comes after.
    bool must_stop(const PassQueue& tests, Clock::time_point now) {
        const Stop stop = [&] {
            if (failed_under_fail_fast_) {
                return Stop::fail_fast;
            }
            if (!has_work(tests) && threads_.empty()) {
                return Stop::none;
            }
            if (ending_signal() != 0) {
                return Stop::signal;
            }
            if (deadlines_.found_hung()) {
                return Stop::hung_test;
            }
            if (threads_.empty() && deadlines_.run_is_over(now)) {
                return Stop::run_over;  // tests are left, and no time to start them
            }
            return Stop::none;
        }();
        switch (stop) {
            case Stop::none:
                return false;
            case Stop::fail_fast:
                tally_.stopped_because = "fail-fast stopped the run after a failure";
                break;
            case Stop::hung_test:
                tally_.stopped_because = deadlines_.limits().hung_test_reason();
                break;
            case Stop::run_over:
                tally_.stopped_because = deadlines_.limits().run_over_reason();
                break;
            case Stop::signal:
                tally_.stopped_because = interrupted_text(ending_signal());
                break;
        }
        stop_ = stop;
        return true;
    }

    void start_next(PassQueue& tests, std::size_t capacity, bool measure_benchmark) {
        PassQueue::Next next = tests.take_next();
        if (next.alone) {
            alone_ = next.id;
        }
        announce(next, capacity);
        start(next.id, *next.test, measure_benchmark, std::move(next.attempt));
    }

    void announce(const PassQueue::Next& next, std::size_t capacity) {
        if (capacity > 1) {
            deadlines_.warn_at(next.id, *next.test, Clock::now() + settings_.warn_after,
                               next.attempt && next.attempt->number > 1);
        }
        if (next.again) {
            // Reported as started already, the first time.
        } else if (next.attempt) {
            format_.test_attempt_started(*next.test, *next.attempt);
        } else {
            format_.test_started(*next.test);
        }
    }

    void start(std::size_t id, const TestDescriptor& test, bool measure_benchmark,
               std::optional<AttemptRecord> attempt) {
        if (!should_run(test)) {
            threads_.start(id, test, nullptr);
            queue_->push({id, test, outcome::Ignored{}, std::nullopt, {}, std::nullopt});
            return;
        }
        std::shared_ptr<TestJob> job = make_job(id, test, measure_benchmark, std::move(attempt));
        const std::uint64_t child_tag = job->child_tag;
        std::shared_ptr<CaptureBuffer> output(job, &job->output);
        // A test run on the runner's thread has ended by now; nothing could have stopped it.
        if (threads_.start(id, test, std::move(job))) {
            deadlines_.watch(id, test, child_tag, Clock::now(), std::move(output));
        }
    }

    std::shared_ptr<TestJob> make_job(std::size_t id, const TestDescriptor& test,
                                      bool measure_benchmark,
                                      std::optional<AttemptRecord> attempt) {
        auto job = std::make_shared<TestJob>();
        job->id = id;
        job->test = test;
        job->capture = settings_.capture();
        job->measure_benchmark = measure_benchmark;
        job->time_options = settings_.options.time_options;
        job->queue = queue_;
        job->attempt = std::move(attempt);
        job->child_tag = next_child_tag();
        return job;
    }

    bool should_run(const TestDescriptor& test) const {
        if (test.ignore) {
            return false;
        }
        // In a benchmark run, plain tests run only when tests were asked for too.
        return test.is_benchmark() || !settings_.options.bench_benchmarks ||
               settings_.options.run_tests;
    }

    // One test at a time: the thread sends its completion just before it ends, so joining it
    // first finds the completion waiting and saves a wake-up per test. The join is time-boxed, to
    // look for an ending signal and at the test's limit in between. None when the run stopped
    // first.
    std::optional<TestCompletion> wait_in_turn(const PassQueue& tests) {
        const std::size_t id = threads_.running().begin()->first;
        for (;;) {
            Clock::time_point until = Clock::now() + kSignalPoll;
            if (const std::optional<Clock::time_point> event = deadlines_.next_limit_event()) {
                until = std::min(until, *event);
            }
            if (threads_.join_until(id, until)) {
                return queue_->pop();
            }
            const Clock::time_point now = Clock::now();
            deadlines_.enforce(now);
            if (must_stop(tests, now)) {
                return std::nullopt;
            }
        }
    }

    // Several tests at once: sleeps on the completion queue until a completion, the next thing
    // due or an ending signal wakes it. None when the run stopped first.
    std::optional<TestCompletion> wait_for_any(const PassQueue& tests) {
        for (;;) {
            const std::optional<Clock::time_point> limit_event = deadlines_.next_limit_event();
            const std::optional<Clock::time_point> wake = deadlines_.next_wake();
            std::optional<TestCompletion> completion =
                wake ? queue_->pop_until(*wake) : queue_->pop_unless_interrupted();
            const Clock::time_point now = Clock::now();
            deadlines_.warn_due(
                now, [this](std::size_t id) { return threads_.contains(id); },
                [this](const TestDescriptor& test) { format_.test_still_running(test); });
            // A queue that never runs dry, with completions of other tests arriving faster than
            // they are read, must not hold back a test that ran out of time.
            if (!completion || (limit_event && now >= *limit_event)) {
                count_limits_from_worker_starts();
                deadlines_.enforce(now);
                // Near the launcher's limit no test may start any more: the run stops for the
                // hung test, as in one process, rather than spend its last moments on a worker.
                if (settings_.worker != nullptr && deadlines_.found_hung() &&
                    !deadlines_.run_is_over(now)) {
                    replace_worker_for_hung_tests(now);
                }
            }
            if (completion) {
                return completion;
            }
            if (must_stop(tests, now)) {
                return std::nullopt;
            }
        }
    }

    // A test's thread in the worker did not return, even after its tools were killed: it cannot
    // be ended in that process, so the process goes. The tests out of time fail with what they
    // wrote; the worker is killed, and its loss, read next, runs the tests beside them again.
    void replace_worker_for_hung_tests(Clock::time_point now) {
        for (const Deadlines::OutOfTime& test : deadlines_.take_out_of_time(now)) {
            RunningTest running = threads_.take(test.id);
            end_children(running, true);
            give_up_on(test.id, running, TestTimeLimits::exceeded_message(test.limit),
                       Cause::test_time_limit, false);
        }
        deadlines_.forget_hung();
        replacing_worker_ = true;
        settings_.worker->kill_for_replacement();
    }

    // A completion from the worker comes without what this side keeps of the test: its
    // descriptor and the record of its attempts, to which the worker adds this attempt's failure.
    void adopt(TestCompletion& completion) {
        const auto found = threads_.running().find(completion.id);
        if (found == threads_.running().end() || !found->second.job) {
            return;
        }
        const RunningTest& running = found->second;
        completion.descriptor = *running.test;
        if (completion.attempt && running.attempt) {
            std::string failure = std::move(completion.attempt->failure_message);
            completion.attempt = running.attempt;
            completion.attempt->failure_message = std::move(failure);
        }
    }

    // The worker died. The test that ended it fails with what it wrote and the cause: its thread
    // was seen crashing or calling exit(), or it ran alone there. When no thread can be blamed,
    // each test that was running runs again alone, so that whichever ends its process alone is
    // the one that fails, whatever the thread count. A test stopped by another's crash runs again
    // alone too, where no test that crashes is beside it, and its attempts are not counted; one
    // whose time had run out fails for that. When the worker was killed for a hung test, the
    // tests beside it did nothing wrong and simply run again. A new worker starts with the next
    // test.
    void recover_from_lost_worker(PassQueue& tests) {
        // Of the tests sent ahead, those the worker started are among the ones it was running;
        // the others run later, after the ones run again.
        std::vector<PassQueue::Next> untaken = settle_ahead(
            [this](std::uint64_t tag) { return settings_.worker->started_at(tag).has_value(); });
        hold_seen_ = false;  // the next worker holds nothing
        std::vector<std::size_t> ids;
        std::vector<std::uint64_t> tags;
        for (const auto& [id, running] : threads_.running()) {
            if (running.job) {
                ids.push_back(id);
                tags.push_back(running.job->child_tag);
            }
        }
        WorkerLoss loss = settings_.worker->take_loss(tags);
        const auto started = std::count_if(
            tags.begin(), tags.end(), [&](std::uint64_t tag) { return loss.tests[tag].started; });
        const bool alone_in_it = started == 1 && !loss.any_crash_seen && !replacing_worker_;
        for (const std::size_t id : ids) {
            RunningTest& running = threads_.running().at(id);
            WorkerLoss::Test& lost = loss.tests[running.job->child_tag];
            const bool ended_it =
                lost.crash_signal != 0 || lost.ended_process || (alone_in_it && lost.started);
            if (!ended_it) {
                if (const std::optional<TestTimeLimit> ran_out =
                        deadlines_.unwatch(id, Clock::now())) {
                    TestCompletion completion{id,           *running.test, outcome::Passed{},
                                              std::nullopt, lost.output,   running.attempt};
                    set_failure(completion, TestTimeLimits::exceeded_message(*ran_out),
                                Cause::test_time_limit);
                    threads_.take(id);
                    report(std::move(completion));
                    continue;
                }
                RunningTest taken = threads_.take(id);
                tests.put_back({id, taken.test, std::move(taken.attempt), true,
                                !replacing_worker_ && lost.started});
                continue;
            }
            TestCompletion completion{id,           *running.test, outcome::Passed{},
                                      std::nullopt, lost.output,   running.attempt};
            set_failure(completion,
                        lost.crash_signal != 0 ? crashed_text(lost.crash_signal) : loss.ended_text,
                        Cause::assertion);
            finish(std::move(completion));
        }
        for (PassQueue::Next& next : untaken) {
            tests.put_back(std::move(next));
        }
        replacing_worker_ = false;
    }

    // A test's limit was started when the test was sent to the worker, a moment before the test
    // started there: once, when a limit falls due, it counts from the start the worker recorded.
    void count_limits_from_worker_starts() {
        WorkerLink* worker = settings_.worker;
        if (worker == nullptr) {
            return;
        }
        for (const auto& [id, running] : threads_.running()) {
            if (!running.job || limits_recounted_.count(running.job->child_tag) != 0) {
                continue;
            }
            if (const auto started = worker->started_at(running.job->child_tag)) {
                limits_recounted_.insert(running.job->child_tag);
                deadlines_.watch(id, *running.test, running.job->child_tag, *started);
            }
        }
    }

    // Ends the children of a running test: in the worker, when the tests run there.
    void end_children(const RunningTest& running, bool kill) {
        if (!running.job) {
            return;
        }
        const std::uint64_t tag = running.job->child_tag;
        if (WorkerLink* worker = settings_.worker) {
            kill ? worker->kill_children(tag) : worker->terminate_children(tag);
        } else {
            kill ? kill_children(tag, &running.job->output)
                 : ask_children_to_end(tag, &running.job->output);
        }
    }

    void finish(TestCompletion completion) {
        const std::size_t id = completion.id;
        const bool ended_normally = threads_.join(id);
        threads_.take(id);
        if (!ended_normally && std::holds_alternative<outcome::Passed>(completion.outcome)) {
            completion.outcome = outcome::FailedWithMessage{
                "the test's thread ended abnormally after the test reported success"};
        }
        if (const std::optional<TestTimeLimit> ran_out = deadlines_.unwatch(id, Clock::now())) {
            set_failure(completion, TestTimeLimits::exceeded_message(*ran_out),
                        Cause::test_time_limit);
        }
        if (retried_.will_retry(completion)) {
            // Not a result yet: neither counted nor a reason for fail-fast to stop.
            format_.test_attempt_failed(completion, tally_);
            retried_.queue(std::move(completion));
            return;
        }
        const bool failed = is_failure(completion.outcome);
        report(std::move(completion));
        if (failed && settings_.options.fail_fast) {
            failed_under_fail_fast_ = true;
        }
    }

    void report(TestCompletion completion) {
        if (completion.attempt) {
            retried_.settle(completion);
        }
        format_.test_finished(completion, tally_);
        record_attempts(tally_, completion);
        record_completion(tally_, std::move(completion));
    }

    // Reports a test that is still running as failed, with what it wrote so far; its thread is
    // left to itself.
    void give_up_on(std::size_t id, RunningTest& running, std::string message, Cause cause,
                    bool thread_runs_on = true) {
        TestCompletion completion{id,           *running.test, outcome::Passed{},
                                  std::nullopt, std::string(), running.attempt};
        if (running.job) {
            completion.output = settings_.worker != nullptr
                                    ? settings_.worker->copy_as_stopped(running.job->child_tag)
                                    : running.job->output.copy_as_stopped();
        }
        set_failure(completion, std::move(message), cause);
        report(std::move(completion));
        if (thread_runs_on) {
            threads_.let_go(running);
        }
    }

    // Accounts for every test that did not finish normally, once must_stop() stopped the run.
    void wind_down(PassQueue& tests) {
        switch (stop_) {
            case Stop::none:
                return;
            case Stop::fail_fast:
                record_abandoned();
                break;
            case Stop::hung_test:
                give_up_on_tests_out_of_time();
                record_abandoned();
                break;
            case Stop::run_over:
                break;
            case Stop::signal:
                interrupt_the_running();
                break;
        }
        tests.take_not_run(tally_.not_run);
    }

    // The running tests go on, unreported but for their names; abandon_running() lets go of
    // their threads at the end.
    void record_abandoned() {
        for (const auto& [id, running] : threads_.running()) {
            // An ignored test is "running" only until its completion is read.
            (running.job ? tally_.abandoned : tally_.not_run).push_back(*running.test);
        }
    }

    // The hung test and every other whose limit has passed fail alike; only the tests still
    // within their limit are abandoned.
    void give_up_on_tests_out_of_time() {
        for (const Deadlines::OutOfTime& test : deadlines_.take_out_of_time(Clock::now())) {
            RunningTest running = threads_.take(test.id);
            end_children(running, true);
            give_up_on(test.id, running, TestTimeLimits::exceeded_message(test.limit),
                       Cause::test_time_limit);
        }
    }

    // Every running test fails as interrupted: its children are asked to end, and it gets a
    // grace period to return with the rest of what it writes; then they are killed and it is
    // given up on.
    void interrupt_the_running() {
        const std::string text = interrupted_text(ending_signal());
        for (const auto& [id, running] : threads_.running()) {
            end_children(running, false);
        }
        const Clock::time_point give_up_at = Clock::now() + deadlines_.limits().grace();
        while (!threads_.empty()) {
            std::optional<TestCompletion> completion = queue_->pop_until(give_up_at);
            if (!completion) {
                if (Clock::now() >= give_up_at || ending_hurried()) {
                    break;
                }
                continue;  // the wake-up for the signal itself
            }
            if (completion->id == kWorkerLost) {
                break;  // what the tests left wrote so far is in their slots
            }
            if (settings_.worker != nullptr) {
                adopt(*completion);
            }
            const std::size_t id = completion->id;
            // However its thread ended, the test fails as interrupted.
            threads_.join(id);
            const RunningTest running = threads_.take(id);
            deadlines_.unwatch(id, Clock::now());
            if (running.job) {
                set_failure(*completion, text, Cause::interrupted);
            }
            report(std::move(*completion));
        }
        for (auto& [id, running] : threads_.running()) {
            end_children(running, true);
            give_up_on(id, running, text, Cause::interrupted);
        }
        threads_.running().clear();
    }

    ReportFormat& format_;
    const RunSettings& settings_;
    RunTally& tally_;
    RetriedTests& retried_;
    Deadlines deadlines_;
    ThreadRunner threads_;
    std::shared_ptr<CompletionQueue> queue_;
    Stop stop_ = Stop::none;  // set by must_stop() alone
    // The test running with no other beside it, while it runs.
    std::optional<std::size_t> alone_;
    std::deque<SentAhead> ahead_;  // in the order they were sent
    std::size_t capacity_ = 1;     // of the current pass
    // A completion read said the worker holds the tests sent ahead; it resumes them once the
    // run has gone on past that completion.
    bool hold_seen_ = false;
    // The worker was killed to be rid of a test thread that never returned.
    bool replacing_worker_ = false;
    // The child tags of the tests whose limit counts from their start in the worker.
    std::set<std::uint64_t> limits_recounted_;
    bool failed_under_fail_fast_ = false;
};

}  // namespace

RunResult run_tests(std::vector<TestDescriptor> tests, std::size_t filtered_out,
                    std::optional<std::uint64_t> shuffle_seed, ReportFormat& format,
                    const RunSettings& settings) {
    RunTally tally;
    tally.total = tests.size();
    tally.filtered_out = filtered_out;
    tally.show_output = settings.options.show_output;

    const auto start = Clock::now();
    const std::size_t test_count = tests.size();

    // In a benchmark run the benchmarks are set aside and measured one at a time at the end.
    std::vector<TestDescriptor> benchmarks;
    if (settings.options.bench_benchmarks) {
        const auto first_benchmark = std::stable_partition(
            tests.begin(), tests.end(), [](const TestDescriptor& t) { return !t.is_benchmark(); });
        benchmarks.assign(std::make_move_iterator(first_benchmark),
                          std::make_move_iterator(tests.end()));
        tests.erase(first_benchmark, tests.end());
    }

    RetriedTests retried(settings.options.retry, tests);
    if (retried.in_play()) {
        tally.flaky = 0;
    }
    Scheduler scheduler(format, settings, tally, retried);
    // From here an ending signal stops the run and waits for its report.
    hand_ending_signals_to_run([queue = scheduler.queue()] { queue->interrupt(); },
                               scheduler.report_patience());
    // After the hand-over, so that a signal that comes while the first line waits on a stuck
    // standard output still finds the run to report.
    format.run_started(test_count, shuffle_seed);
    PassQueue queued(tests, 0, retried);
    bool completed = scheduler.run_pass(queued, std::max<std::size_t>(settings.threads, 1), false);
    PassQueue queued_benchmarks(benchmarks, tests.size(), retried);
    if (completed) {
        completed = scheduler.run_pass(queued_benchmarks, 1, true);
    } else {
        queued_benchmarks.take_not_run(tally.not_run);
    }
    tally.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    RunResult result;
    result.abandoned_threads = scheduler.abandon_running();
    result.must_end = scheduler.must_end();
    format.run_finished(tally);
    result.success = tally.failed == 0 && completed;
    return result;
}

}  // namespace runner
