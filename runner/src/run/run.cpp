// The run loop: the tests of a pass are taken from their queue and handed to the executor (where
// they run: on threads of this process, or in the worker), at most as many at once as the pass's
// capacity; their completions are read and reported, and the main thread sleeps in between until
// a completion arrives or the next deadline falls due, so that it costs nothing while tests run.
// One test at a time is a capacity of one. What an executor may do on its own (send tests ahead
// of their turn, lose the tests it runs) is behind its interface (job/executor.h); the loop only
// gives it room, through Turns.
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
#include <map>
#include <memory>
#include <set>

#include "job/executor.h"
#include "job/in_process_executor.h"
#include "job/job.h"
#include "job/time_limits.h"
#include "results/outcome_rules.h"
#include "run/deadlines.h"
#include "run/pass_queue.h"
#include "run/retries.h"
#include "run/signal_handover.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;
using Cause = outcome::FailedWithMessage::Cause;

// How long the signal's thread waits for the reports beyond the grace period the running tests
// get: writing them takes moments, unless the output blocks.
constexpr auto kReportPatience = std::chrono::seconds(10);

// The time a given-up test's stack needs before the launcher's limit: the thread's answer, and
// reading the debug information the first time, a tenth of a second on a quiet machine and many
// times that under load.
constexpr auto kStackRoom = std::chrono::seconds(2);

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

// What the loop saw of a test's end, beside what the test's own completion says.
struct SeenEnd {
    std::optional<std::string> interrupted;  // the run was interrupted while it ran
    std::optional<TestTimeLimit> ran_out;  // its time limit passed, even if it returned just after
    std::optional<std::string> ended_process;  // it ended the process it ran in: how
    bool thread_ended_abnormally = false;      // its thread did not return from its body
};

SeenEnd ran_out_of_time(TestTimeLimit limit) {
    SeenEnd seen;
    seen.ran_out = limit;
    return seen;
}

SeenEnd interrupted_by(std::string text) {
    SeenEnd seen;
    seen.interrupted = std::move(text);
    return seen;
}

// The one place where a test's outcome is settled, so that every way a test ends is judged alike:
// an interruption counts over a time limit, a time limit over the end of its process, that over a
// thread that ended abnormally after reporting success, and each over what the test said itself.
void settle_outcome(TestCompletion& completion, const SeenEnd& seen) {
    std::string message;
    Cause cause = Cause::assertion;
    if (seen.interrupted) {
        message = *seen.interrupted;
        cause = Cause::interrupted;
    } else if (seen.ran_out) {
        message = TestTimeLimits::exceeded_message(*seen.ran_out);
        cause = Cause::test_time_limit;
    } else if (seen.ended_process) {
        message = *seen.ended_process;
    } else if (seen.thread_ended_abnormally &&
               std::holds_alternative<outcome::Passed>(completion.outcome)) {
        // Not an attempt's failure text: the test itself reported success.
        completion.outcome = outcome::FailedWithMessage{
            "the test's thread ended abnormally after the test reported success"};
        return;
    } else {
        return;
    }
    if (completion.attempt) {
        completion.attempt->failure_message = message;
    }
    completion.outcome = outcome::FailedWithMessage{std::move(message), cause};
}

// A test from its turn until its completion is read or the run gives it up. Every field is the
// runner's main thread's alone.
struct RunningTest {
    const TestDescriptor* test = nullptr;
    // Shared with where the test runs; none for an ignored test.
    std::shared_ptr<TestJob> job;
    // The loop's copy of the attempt record, for a test given up on or lost: the job's own goes
    // with the completion.
    std::optional<AttemptRecord> attempt;
};

class Scheduler final : private Turns {
  public:
    Scheduler(ReportFormat& format, const RunSettings& settings, RunTally& tally,
              RetriedTests& retried, Executor& executor)
        : format_(format),
          settings_(settings),
          tally_(tally),
          retried_(retried),
          executor_(executor),
          deadlines_(settings.options),
          queue_(std::make_shared<CompletionQueue>()) {
        executor_.begin_run(queue_);
        deadlines_.end_children_by([this](std::uint64_t tag, bool kill) {
            for (auto& [id, running] : running_) {
                if (running.job && running.job->child_tag == tag) {
                    executor_.end_children(*running.job, kill);
                    return;
                }
            }
        });
    }

    const std::shared_ptr<CompletionQueue>& queue() const { return queue_; }
    bool must_end() const { return stop_ != Stop::none && stop_ != Stop::fail_fast; }
    std::chrono::nanoseconds report_patience() const {
        return deadlines_.limits().grace() + kReportPatience;
    }

    // Runs the tests of `tests`, at most `capacity` at once. Returns false when the run stopped
    // early; the tally then says why and which tests did not finish.
    bool run_pass(PassQueue& tests, std::size_t capacity, bool measure_benchmarks) {
        tests_ = &tests;
        capacity_ = capacity;
        measure_benchmarks_ = measure_benchmarks;
        executor_.begin_pass(capacity);
        while (!must_stop(tests, Clock::now())) {
            if (!has_work(tests) && running_.empty()) {
                deadlines_.forget_warnings();
                return true;
            }
            executor_.settled();
            if (alone_ && running_.count(*alone_) == 0) {
                alone_.reset();
            }
            while (running_.size() < capacity && has_work(tests) &&
                   !deadlines_.run_is_over(Clock::now())) {
                if (executor_.take_turn_of_first_sent_ahead(*this)) {
                    continue;
                }
                if (alone_ || (tests.next_is_alone() && !running_.empty())) {
                    break;  // a test that runs alone waits for the others, and holds back the rest
                }
                start_next(tests);
            }
            if (executor_.has_sent_ahead() && deadlines_.run_is_over(Clock::now())) {
                tests.put_back_untaken(executor_.take_back_sent_ahead(*this));
            }
            executor_.send_ahead(*this);
            if (running_.empty()) {
                continue;  // tests are left, and no time to start them: the run is over
            }
            std::optional<TestCompletion> completion = wait_for_completion(tests);
            if (!completion) {
                break;  // the run stopped while it waited
            }
            if (completion->id == kTestsLost) {
                recover_from_loss(tests);
                continue;
            }
            executor_.received(completion->id, *this);
            finish(std::move(*completion));
        }
        tests.put_back_untaken(executor_.take_back_sent_ahead(*this));
        wind_down(tests);
        return false;
    }

    // Lets tests that are still running go on without anyone waiting for them; returns whether
    // there were any.
    bool abandon_running() {
        const bool left = !running_.empty();
        running_.clear();
        return executor_.abandon_all() || left;
    }

  private:
    bool has_work(const PassQueue& tests) const {
        return tests.has_next() || executor_.has_sent_ahead();
    }

    // Turns: a test may start before its turn only while every slot is taken, with its output
    // captured (without capture its output reaches standard output as it is written, and must
    // not come before its line), outside a benchmark pass, when no test must run alone, and when
    // it is a selected test not run yet (not ignored, not a retry): nothing but a failure can
    // then change its place, and a failure holds it where it was sent.
    std::optional<SentAhead> next_to_send_ahead() override {
        if (!settings_.capture() || measure_benchmarks_ || alone_ || tests_->next_is_alone() ||
            running_.size() < capacity_ || deadlines_.run_is_over(Clock::now())) {
            return std::nullopt;
        }
        const TestDescriptor* test = tests_->peek_first_attempt();
        if (test == nullptr || !should_run(*test)) {
            return std::nullopt;
        }
        QueuedTest next = tests_->take_next();
        std::shared_ptr<TestJob> job = make_job(next.id, *next.test, false, next.attempt);
        return SentAhead{std::move(next), std::move(job)};
    }

    // Turns: the test starts here, as far as the reports and the limits go.
    void take_turn(SentAhead sent) override {
        announce(sent.queued);
        const std::size_t id = sent.queued.id;
        const std::uint64_t child_tag = sent.job->child_tag;
        running_[id] = RunningTest{sent.queued.test, sent.job, sent.job->attempt};
        deadlines_.watch(id, *sent.queued.test, child_tag, Clock::now());
    }

    std::vector<std::shared_ptr<TestJob>> running_jobs() const override {
        std::vector<std::shared_ptr<TestJob>> jobs;
        for (const auto& [id, running] : running_) {
            if (running.job) {
                jobs.push_back(running.job);
            }
        }
        return jobs;
    }

    // Whether the run stops now, and why: the one place that decides it, and says so in the
    // tally. A failure under fail-fast stops the run even after its last test; otherwise a run
    // with nothing left to do has completed, whatever comes after.
    bool must_stop(const PassQueue& tests, Clock::time_point now) {
        const Stop stop = [&] {
            if (failed_under_fail_fast_) {
                return Stop::fail_fast;
            }
            if (!has_work(tests) && running_.empty()) {
                return Stop::none;
            }
            if (ending_signal() != 0) {
                return Stop::signal;
            }
            if (deadlines_.found_hung()) {
                return Stop::hung_test;
            }
            if (running_.empty() && deadlines_.run_is_over(now)) {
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

    void start_next(PassQueue& tests) {
        QueuedTest next = tests.take_next();
        if (next.alone) {
            alone_ = next.id;
        }
        announce(next);
        start(next.id, *next.test, std::move(next.attempt));
    }

    void announce(const QueuedTest& next) {
        if (capacity_ > 1) {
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

    void start(std::size_t id, const TestDescriptor& test, std::optional<AttemptRecord> attempt) {
        if (!should_run(test)) {
            running_[id] = RunningTest{&test, nullptr, std::nullopt};
            queue_->push({id, test, outcome::Ignored{}, std::nullopt, {}, std::nullopt});
            return;
        }
        std::shared_ptr<TestJob> job = make_job(id, test, measure_benchmarks_, std::move(attempt));
        // The loop's copy of the attempt is taken before the test starts: from then on the job's
        // is the test's.
        running_[id] = RunningTest{&test, job, job->attempt};
        // A test run on the runner's thread has ended by now; nothing could have stopped it.
        if (executor_.start(job)) {
            deadlines_.watch(id, test, job->child_tag, Clock::now());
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

    // Sleeps in the executor until a completion, the next thing due or an ending signal wakes
    // it. None when the run stopped first.
    std::optional<TestCompletion> wait_for_completion(const PassQueue& tests) {
        for (;;) {
            const std::optional<Clock::time_point> limit_event = deadlines_.next_limit_event();
            std::optional<TestCompletion> completion = executor_.wait(deadlines_.next_wake());
            const Clock::time_point now = Clock::now();
            deadlines_.warn_due(
                now, [this](std::size_t id) { return running_.count(id) != 0; },
                [this](const TestDescriptor& test) { format_.test_still_running(test); });
            // A queue that never runs dry, with completions of other tests arriving faster than
            // they are read, must not hold back a test that ran out of time.
            if (!completion || (limit_event && now >= *limit_event)) {
                count_limits_from_real_starts();
                deadlines_.enforce(now);
                // Near the launcher's limit no test may start any more: the run stops for the
                // hung test, as where its thread cannot be ended, rather than spend its last
                // moments on a new place to run the rest.
                if (deadlines_.found_hung() && !deadlines_.run_is_over(now) &&
                    executor_.can_end_hung_tests()) {
                    end_hung_tests(now);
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

    // A test's thread did not return, even after its tools were killed, and the executor can end
    // it with the place it runs in. The tests out of time fail with what they wrote; their loss,
    // read next, runs the tests beside them again.
    void end_hung_tests(Clock::time_point now) {
        for (const Deadlines::OutOfTime& test : deadlines_.take_out_of_time(now)) {
            RunningTest running = take(test.id);
            end_children(running, true);
            give_up_on(test.id, running, ran_out_of_time(test.limit), false);
        }
        deadlines_.forget_hung();
        executor_.end_hung_tests();
    }

    // The executor lost the tests it ran. The one that ended its process fails with what it wrote
    // and how; one whose time had run out fails for that; the others run again, before the tests
    // sent ahead that never started.
    void recover_from_loss(PassQueue& tests) {
        Loss loss = executor_.take_loss(*this);
        for (LostTest& lost : loss.tests) {
            const auto found = running_.find(lost.id);
            if (found == running_.end()) {
                continue;
            }
            const RunningTest& running = found->second;
            TestCompletion completion{lost.id,      *running.test,          outcome::Passed{},
                                      std::nullopt, std::move(lost.output), running.attempt};
            if (lost.failure) {
                finish(std::move(completion), std::move(lost.failure));
                continue;
            }
            if (std::optional<TestTimeLimit> ran_out = deadlines_.unwatch(lost.id, Clock::now())) {
                take(lost.id);
                settle_outcome(completion, ran_out_of_time(*ran_out));
                report(std::move(completion));
                continue;
            }
            RunningTest taken = take(lost.id);
            tests.put_back({lost.id, taken.test, std::move(taken.attempt), true, lost.alone});
        }
        for (QueuedTest& next : loss.untaken) {
            tests.put_back(std::move(next));
        }
    }

    // A test's limit was started at its turn, a moment before the test may really have started
    // (it was sent ahead): once, when a limit falls due, it counts from the real start.
    void count_limits_from_real_starts() {
        for (const auto& [id, running] : running_) {
            if (!running.job || limits_recounted_.count(running.job->child_tag) != 0) {
                continue;
            }
            if (const auto started = executor_.started_at(*running.job)) {
                limits_recounted_.insert(running.job->child_tag);
                deadlines_.watch(id, *running.test, running.job->child_tag, *started);
            }
        }
    }

    void end_children(const RunningTest& running, bool kill) {
        if (running.job) {
            executor_.end_children(*running.job, kill);
        }
    }

    RunningTest take(std::size_t id) {
        const auto found = running_.find(id);
        RunningTest running = std::move(found->second);
        running_.erase(found);
        return running;
    }

    void finish(TestCompletion completion, std::optional<std::string> ended_process = {}) {
        const std::size_t id = completion.id;
        SeenEnd seen;
        seen.ended_process = std::move(ended_process);
        if (const auto found = running_.find(id); found != running_.end()) {
            if (found->second.job) {
                seen.thread_ended_abnormally = !executor_.finish(*found->second.job);
            }
            running_.erase(found);
        }
        seen.ran_out = deadlines_.unwatch(id, Clock::now());
        settle_outcome(completion, seen);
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

    // Reports a test that is still running as failed, with what it wrote so far; unless its
    // thread ended with the place it ran in, the thread is left to itself.
    void give_up_on(std::size_t id, RunningTest& running, const SeenEnd& seen,
                    bool thread_runs_on = true) {
        TestCompletion completion{id,           *running.test, outcome::Passed{},
                                  std::nullopt, std::string(), running.attempt};
        if (running.job) {
            // Under a short launcher limit, a report written in time counts more than the stack.
            const bool with_stack = deadlines_.limits().leaves_room(Clock::now(), kStackRoom);
            completion.output = executor_.output_as_given_up(*running.job, with_stack);
        }
        settle_outcome(completion, seen);
        report(std::move(completion));
        if (thread_runs_on && running.job) {
            executor_.let_go(*running.job);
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
        for (const auto& [id, running] : running_) {
            // An ignored test is "running" only until its completion is read.
            (running.job ? tally_.abandoned : tally_.not_run).push_back(*running.test);
        }
    }

    // The hung test and every other whose limit has passed fail alike; only the tests still
    // within their limit are abandoned.
    void give_up_on_tests_out_of_time() {
        for (const Deadlines::OutOfTime& test : deadlines_.take_out_of_time(Clock::now())) {
            RunningTest running = take(test.id);
            end_children(running, true);
            give_up_on(test.id, running, ran_out_of_time(test.limit));
        }
    }

    // Every running test fails as interrupted: its children are asked to end, and it gets a
    // grace period to return with the rest of what it writes; then they are killed and it is
    // given up on.
    void interrupt_the_running() {
        const std::string text = interrupted_text(ending_signal());
        for (const auto& [id, running] : running_) {
            end_children(running, false);
        }
        const Clock::time_point give_up_at = Clock::now() + deadlines_.limits().grace();
        while (!running_.empty()) {
            std::optional<TestCompletion> completion = executor_.wait(give_up_at);
            if (!completion) {
                if (Clock::now() >= give_up_at || ending_hurried()) {
                    break;
                }
                continue;  // the wake-up for the signal itself
            }
            if (completion->id == kTestsLost) {
                break;  // what the tests left wrote so far is where they ran
            }
            const auto found = running_.find(completion->id);
            if (found == running_.end()) {
                continue;
            }
            const RunningTest running = take(completion->id);
            SeenEnd seen;
            if (running.job) {
                // However its thread ended, the test fails as interrupted.
                executor_.finish(*running.job);
                seen.interrupted = text;
            }
            deadlines_.unwatch(completion->id, Clock::now());
            settle_outcome(*completion, seen);
            report(std::move(*completion));
        }
        for (auto& [id, running] : running_) {
            end_children(running, true);
            give_up_on(id, running, interrupted_by(text));
        }
        running_.clear();
    }

    ReportFormat& format_;
    const RunSettings& settings_;
    RunTally& tally_;
    RetriedTests& retried_;
    Executor& executor_;
    Deadlines deadlines_;
    std::shared_ptr<CompletionQueue> queue_;
    std::map<std::size_t, RunningTest> running_;  // by id
    Stop stop_ = Stop::none;                      // set by must_stop() alone
    // The test running with no other beside it, while it runs.
    std::optional<std::size_t> alone_;
    // The current pass: its queue, capacity, and whether it measures benchmarks.
    PassQueue* tests_ = nullptr;
    std::size_t capacity_ = 1;
    bool measure_benchmarks_ = false;
    // The child tags of the tests whose limit counts from their real start.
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
    // Where the tests run: the caller's executor, else threads of this process.
    std::optional<InProcessExecutor> own_executor;
    Executor* executor = settings.executor;
    if (executor == nullptr) {
        executor = &own_executor.emplace(settings.stack_size, settings.create_thread);
    }
    Scheduler scheduler(format, settings, tally, retried, *executor);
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
