// See run.h. With one thread each test is started and waited for in turn. With N threads up to N
// tests run at once; the main thread sleeps until a completion arrives, the earliest pending
// long-running warning falls due or a running test runs out of time, so it costs nothing while
// tests run.
//
// A run can stop before every test has finished: fail-fast after a failure, a test that ran out
// of time and did not return within the grace period, the launcher's limit for the whole run
// drawing near, or an ending signal handed over by process_end. Whatever stopped it, the run
// still reports every test: finished, given up on (failed, with what it wrote so far), abandoned
// while running, or not run.
#include "run/run.h"

#include <signal.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <memory>

#include "run/attempt_scope.h"
#include "run/completion_queue.h"
#include "results/outcome_rules.h"
#include "process/live_children.h"
#include "run/signal_handover.h"
#include "run/retries.h"
#include "run/test_job.h"
#include "run/test_time_limits.h"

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

struct Warning {
    std::size_t id;
    const TestDescriptor* test;
    Clock::time_point due;
};

enum class Stop { none, fail_fast, hung_test, run_over, signal };

struct RunningTest {
    const TestDescriptor* test = nullptr;
    std::optional<pthread_t> thread;  // none for an ignored test or one run on the runner's thread
    std::shared_ptr<TestJob> job;     // none for an ignored test
    std::optional<AttemptRecord> attempt;
    std::optional<TimeLimit> limit;
    bool out_of_time = false;  // its children were asked to end
    Clock::time_point given_up_at;
};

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

class Scheduler {
  public:
    Scheduler(ReportFormat& format, const RunSettings& settings, RunTally& tally,
              RetriedTests& retried)
        : format_(format),
          settings_(settings),
          tally_(tally),
          retried_(retried),
          limits_(settings.options),
          queue_(std::make_shared<CompletionQueue>()) {}

    const std::shared_ptr<CompletionQueue>& queue() const { return queue_; }
    bool must_end() const { return stop_ != Stop::none && stop_ != Stop::fail_fast; }
    std::chrono::nanoseconds report_patience() const { return limits_.grace() + kReportPatience; }

    // Returns false when the run stopped early; the tally then says why and which tests did not
    // finish.
    bool run_sequentially(const std::vector<TestDescriptor>& tests, std::size_t first_id,
                          bool measure_benchmarks) {
        std::size_t next = 0;
        while (stop_ == Stop::none && has_next(tests, next)) {
            if (ending_signal() != 0) {
                stop_ = Stop::signal;
                break;
            }
            if (limits_.run_is_over(Clock::now())) {
                stop_ = Stop::run_over;
                break;
            }
            Next test = take_next(tests, next, first_id);
            const std::size_t id = test.id;
            announce(*test.test, test.attempt);
            start(id, *test.test, measure_benchmarks, std::move(test.attempt));
            // The thread sends its completion just before it ends, so joining first finds the
            // completion waiting and saves a wake-up per test.
            const std::optional<bool> joined_normally = join_in_turn(id);
            if (joined_normally) {
                finish(queue_->pop(), take_running(id), *joined_normally);
            }
        }
        if (stop_ != Stop::none) {
            wind_down(tests, next);
            return false;
        }
        return true;
    }

    bool run_in_parallel(const std::vector<TestDescriptor>& tests) {
        std::size_t next = 0;
        std::deque<Warning> warnings;
        while (stop_ == Stop::none && (has_next(tests, next) || !running_.empty())) {
            if (ending_signal() != 0) {
                stop_ = Stop::signal;
                break;
            }
            while (running_.size() < settings_.threads && has_next(tests, next) &&
                   !limits_.run_is_over(Clock::now())) {
                Next test = take_next(tests, next, 0);
                const std::size_t id = test.id;
                if (test.attempt && test.attempt->number > 1) {
                    // A warning left from the test's attempt before must not speak for this one.
                    std::erase_if(warnings, [id](const Warning& w) { return w.id == id; });
                }
                const Clock::time_point due = Clock::now() + settings_.warn_after;
                announce(*test.test, test.attempt);
                start(id, *test.test, false, std::move(test.attempt));
                warnings.push_back({id, test.test, due});
            }
            if (running_.empty()) {
                stop_ = Stop::run_over;  // tests are left, and no time to start them
                break;
            }
            std::optional<TestCompletion> completion;
            while (!completion && stop_ == Stop::none) {
                const std::optional<Clock::time_point> limit_event = next_time_limit_event();
                std::optional<Clock::time_point> wake = limit_event;
                if (!warnings.empty() && (!wake || warnings.front().due < *wake)) {
                    wake = warnings.front().due;
                }
                completion = wake ? queue_->pop_until(*wake) : queue_->pop_unless_interrupted();
                const Clock::time_point now = Clock::now();
                while (!warnings.empty()) {
                    const bool still_running = running_.count(warnings.front().id) != 0;
                    if (still_running && warnings.front().due > now) {
                        break;
                    }
                    if (still_running) {
                        format_.test_still_running(*warnings.front().test);
                    }
                    // Entries of finished tests go at once, so the queue holds little more than
                    // the running tests.
                    warnings.pop_front();
                }
                // A queue that never runs dry, with completions of other tests arriving faster
                // than they are read, must not hold back a test that ran out of time.
                if (!completion || (limit_event && now >= *limit_event)) {
                    look_for_a_stop(now);
                }
            }
            if (completion) {
                const std::size_t id = completion->id;
                const bool joined_normally = join(id);
                finish(std::move(*completion), take_running(id), joined_normally);
            }
        }
        if (stop_ != Stop::none) {
            wind_down(tests, next);
            return false;
        }
        return true;
    }

    // Records as not run the tests never started, and those whose failed attempt was waiting to
    // be run again.
    void record_not_run(const std::vector<TestDescriptor>& tests, std::size_t first) {
        tally_.not_run.insert(tally_.not_run.end(), tests.begin() + first, tests.end());
        for (TestDescriptor& test : retried_.take_pending_tests()) {
            tally_.not_run.push_back(std::move(test));
        }
    }

    // Lets tests that are still running go on without anyone waiting for them; returns whether
    // there were any.
    bool abandon_running() {
        for (const auto& [id, running] : running_) {
            if (running.thread) {
                ::pthread_detach(*running.thread);
            }
        }
        const bool any = !running_.empty() || gave_up_on_a_thread_;
        running_.clear();
        return any;
    }

  private:
    struct Next {
        std::size_t id;
        const TestDescriptor* test;
        std::optional<AttemptRecord> attempt;
    };

    bool has_next(const std::vector<TestDescriptor>& tests, std::size_t next) const {
        return next < tests.size() || retried_.has_pending();
    }

    // The queued tests first, then the tests whose failed attempts are to be run again.
    Next take_next(const std::vector<TestDescriptor>& tests, std::size_t& next,
                   std::size_t first_id) {
        if (next < tests.size()) {
            const std::size_t index = next++;
            const TestDescriptor& test = tests[index];
            return {first_id + index, &test,
                    retried_.in_play() ? retried_.first_attempt(test) : std::nullopt};
        }
        RetriedTests::Retry retry = retried_.start_next();
        return {retry.id, retry.test, std::move(retry.attempt)};
    }

    void announce(const TestDescriptor& test, const std::optional<AttemptRecord>& attempt) {
        if (attempt) {
            format_.test_attempt_started(test, *attempt);
        } else {
            format_.test_started(test);
        }
    }

    void start(std::size_t id, const TestDescriptor& test, bool measure_benchmark,
               std::optional<AttemptRecord> attempt) {
        RunningTest& running = running_[id];
        running.test = &test;
        if (!should_run(test)) {
            queue_->push({id, test, outcome::Ignored{}, std::nullopt, {}, std::nullopt});
            return;
        }
        auto job = std::make_shared<TestJob>();
        job->id = id;
        job->test = test;
        job->capture = settings_.capture();
        job->measure_benchmark = measure_benchmark;
        job->time_options = settings_.options.time_options;
        job->queue = queue_;
        job->child_tag = next_child_tag();
        running.job = job;
        std::function<void()> body = [job] { execute_test(*job); };
        if (attempt) {
            const unsigned number = attempt->number;
            // The record goes with the completion; the copy kept here is for a test given up on.
            running.attempt = attempt;
            job->attempt = std::move(attempt);
            body = [job, number] {
                const AttemptScope scope(number);
                execute_test(*job);
            };
        }
        running.thread =
            start_test_thread(body, test.name, settings_.stack_size, settings_.create_thread);
        if (!running.thread) {
            // The system's thread limit is reached: the test runs here, on the runner's thread,
            // where nothing can stop it.
            body();
            return;
        }
        running.limit = limits_.for_test(test, Clock::now());
    }

    bool should_run(const TestDescriptor& test) const {
        if (test.ignore) {
            return false;
        }
        // In a benchmark run, plain tests run only when tests were asked for too.
        return test.is_benchmark() || !settings_.options.bench_benchmarks ||
               settings_.options.run_tests;
    }

    // Waits for the one running test's thread to end. Returns whether it ended normally, or none
    // when the run stopped first.
    std::optional<bool> join_in_turn(std::size_t id) {
        const std::optional<pthread_t> thread = running_.at(id).thread;
        if (!thread) {
            return true;
        }
        for (;;) {
            Clock::time_point until = Clock::now() + kSignalPoll;
            if (const std::optional<Clock::time_point> event = next_time_limit_event()) {
                until = std::min(until, *event);
            }
            if (const std::optional<bool> joined = join_test_thread_until(*thread, until)) {
                running_.at(id).thread.reset();
                return joined;
            }
            look_for_a_stop(Clock::now());
            if (stop_ != Stop::none) {
                return std::nullopt;
            }
        }
    }

    // Joins the test's thread, if it has one still to join. Returns whether it ended normally; a
    // test that ran without a thread of its own did.
    bool join(std::size_t id) {
        std::optional<pthread_t>& thread = running_.at(id).thread;
        if (!thread) {
            return true;
        }
        const bool normally = join_test_thread(*thread);
        thread.reset();
        return normally;
    }

    RunningTest take_running(std::size_t id) {
        auto found = running_.find(id);
        RunningTest running = std::move(found->second);
        running_.erase(found);
        return running;
    }

    std::optional<Clock::time_point> next_time_limit_event() const {
        std::optional<Clock::time_point> next;
        for (const auto& [id, running] : running_) {
            if (running.limit) {
                const Clock::time_point at =
                    running.out_of_time ? running.given_up_at : running.limit->at;
                next = next ? std::min(*next, at) : at;
            }
        }
        return next;
    }

    // An ending signal stops the run; a test out of time has its children asked to end, and one
    // that is still running a grace period later stops the run.
    void look_for_a_stop(Clock::time_point now) {
        if (ending_signal() != 0) {
            stop_ = Stop::signal;
            return;
        }
        for (auto& [id, running] : running_) {
            if (!running.limit) {
                continue;
            }
            if (!running.out_of_time && now >= running.limit->at) {
                running.out_of_time = true;
                running.given_up_at = now + limits_.grace();
                process::terminate_children_tagged(running.job->child_tag);
            } else if (running.out_of_time && now >= running.given_up_at) {
                stop_ = Stop::hung_test;
            }
        }
    }

    void finish(TestCompletion completion, RunningTest running, bool joined_normally) {
        if (!joined_normally && std::holds_alternative<outcome::Passed>(completion.outcome)) {
            completion.outcome = outcome::FailedWithMessage{
                "the test's thread ended abnormally after the test reported success"};
        }
        // A test that ends just after its time ran out has run out of time all the same.
        if (running.limit && (running.out_of_time || Clock::now() >= running.limit->at)) {
            set_failure(completion, TimeLimits::exceeded_message(*running.limit),
                        Cause::time_limit);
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
            stop_ = Stop::fail_fast;
        }
    }

    static void set_failure(TestCompletion& completion, std::string message, Cause cause) {
        if (completion.attempt) {
            completion.attempt->failure_message = message;
        }
        completion.outcome = outcome::FailedWithMessage{std::move(message), cause};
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
    void give_up_on(std::size_t id, const RunningTest& running, std::string message, Cause cause) {
        TestCompletion completion{id,           *running.test, outcome::Passed{},
                                  std::nullopt, std::string(), running.attempt};
        if (running.job) {
            completion.output = running.job->output.copy();
        }
        set_failure(completion, std::move(message), cause);
        report(std::move(completion));
        if (running.thread) {
            ::pthread_detach(*running.thread);
            gave_up_on_a_thread_ = true;
        }
    }

    // Accounts for every test that did not finish normally, once the run has stopped.
    void wind_down(const std::vector<TestDescriptor>& tests, std::size_t next) {
        switch (stop_) {
            case Stop::none:
                return;
            case Stop::fail_fast:
                tally_.stopped_because = "fail-fast stopped the run after a failure";
                record_abandoned();
                break;
            case Stop::hung_test:
                tally_.stopped_because = limits_.hung_test_reason();
                give_up_on_hung_tests();
                record_abandoned();
                break;
            case Stop::run_over:
                tally_.stopped_because = limits_.run_over_reason();
                break;
            case Stop::signal:
                tally_.stopped_because = interrupted_text(ending_signal());
                interrupt_the_running();
                break;
        }
        record_not_run(tests, next);
    }

    // The running tests go on, unreported but for their names; abandon_running() lets go of
    // their threads at the end.
    void record_abandoned() {
        for (const auto& [id, running] : running_) {
            // An ignored test is "running" only until its completion is read.
            (running.job ? tally_.abandoned : tally_.not_run).push_back(*running.test);
        }
    }

    void give_up_on_hung_tests() {
        const Clock::time_point now = Clock::now();
        for (auto it = running_.begin(); it != running_.end();) {
            const RunningTest& running = it->second;
            if (running.out_of_time && now >= running.given_up_at) {
                process::kill_children_tagged(running.job->child_tag);
                give_up_on(it->first, running, TimeLimits::exceeded_message(*running.limit),
                           Cause::time_limit);
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Every running test fails as interrupted: its children are asked to end, and it gets a
    // grace period to return with the rest of what it writes; then they are killed and it is
    // given up on.
    void interrupt_the_running() {
        const std::string text = interrupted_text(ending_signal());
        for (const auto& [id, running] : running_) {
            if (running.job) {
                process::terminate_children_tagged(running.job->child_tag);
            }
        }
        const Clock::time_point give_up_at = Clock::now() + limits_.grace();
        while (!running_.empty()) {
            std::optional<TestCompletion> completion = queue_->pop_until(give_up_at);
            if (!completion) {
                if (Clock::now() >= give_up_at || ending_hurried()) {
                    break;
                }
                continue;  // the wake-up for the signal itself
            }
            const std::size_t id = completion->id;
            // However its thread ended, the test fails as interrupted.
            join(id);
            RunningTest running = take_running(id);
            if (running.job) {
                set_failure(*completion, text, Cause::interrupted);
            }
            report(std::move(*completion));
        }
        for (const auto& [id, running] : running_) {
            if (running.job) {
                process::kill_children_tagged(running.job->child_tag);
            }
            give_up_on(id, running, text, Cause::interrupted);
        }
        running_.clear();
    }

    ReportFormat& format_;
    const RunSettings& settings_;
    RunTally& tally_;
    RetriedTests& retried_;
    TimeLimits limits_;
    std::shared_ptr<CompletionQueue> queue_;
    std::map<std::size_t, RunningTest> running_;
    Stop stop_ = Stop::none;
    bool gave_up_on_a_thread_ = false;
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
    format.run_started(tests.size(), shuffle_seed);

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
    bool completed = settings.threads > 1 ? scheduler.run_in_parallel(tests)
                                          : scheduler.run_sequentially(tests, 0, false);
    if (completed) {
        completed = scheduler.run_sequentially(benchmarks, tests.size(), true);
    } else {
        scheduler.record_not_run(benchmarks, 0);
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
