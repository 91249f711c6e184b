// See run.h. With one thread each test is started and waited for in turn. With N threads up to N
// tests run at once; the main thread sleeps until a completion arrives or the earliest pending
// long-running warning falls due, so it costs nothing while tests run.
#include "run.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

#include "attempt_scope.h"
#include "completion_queue.h"
#include "outcome.h"
#include "process_end.h"
#include "retried_tests.h"
#include "test_execution.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

struct Warning {
    std::size_t id;
    const TestDescriptor* test;
    Clock::time_point due;
};

class Scheduler {
  public:
    Scheduler(ReportFormat& format, const RunSettings& settings, RunTally& tally,
              RetriedTests& retried)
        : format_(format),
          settings_(settings),
          tally_(tally),
          retried_(retried),
          queue_(std::make_shared<CompletionQueue>()) {}

    // Returns false when fail-fast stopped the run; the tests not started are then in the
    // tally's `not_run`.
    bool run_sequentially(const std::vector<TestDescriptor>& tests, std::size_t first_id,
                          bool measure_benchmarks) {
        std::size_t next = 0;
        while (has_next(tests, next)) {
            Next test = take_next(tests, next, first_id);
            const std::size_t id = test.id;
            announce(*test.test, test.attempt);
            start(id, *test.test, measure_benchmarks, std::move(test.attempt));
            // The thread sends its completion just before it ends, so joining first finds the
            // completion waiting and saves a wake-up per test.
            const bool joined_normally = forget(id);
            if (!finish(queue_->pop(), joined_normally)) {
                record_not_run(tests, next);
                return false;
            }
        }
        return true;
    }

    bool run_in_parallel(const std::vector<TestDescriptor>& tests) {
        std::size_t next = 0;
        std::deque<Warning> warnings;
        while (has_next(tests, next) || !running_.empty()) {
            while (running_.size() < settings_.threads && has_next(tests, next)) {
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
            std::optional<TestCompletion> completion;
            bool joined_normally = true;
            while (!completion) {
                if (warnings.empty()) {
                    completion = queue_->pop();
                } else {
                    completion = queue_->pop_until(warnings.front().due);
                }
                if (completion) {
                    joined_normally = forget(completion->id);
                }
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
            }
            if (!finish(std::move(*completion), joined_normally)) {
                for (const auto& [id, thread] : running_) {
                    // An ignored test is "running" only until its completion is read.
                    (should_run(tests[id]) ? tally_.abandoned : tally_.not_run)
                        .push_back(tests[id]);
                }
                record_not_run(tests, next);
                return false;
            }
        }
        return true;
    }

    // The tests never started, and those whose failed attempt was waiting to be run again.
    void record_not_run(const std::vector<TestDescriptor>& tests, std::size_t first) {
        tally_.not_run.insert(tally_.not_run.end(), tests.begin() + first, tests.end());
        for (TestDescriptor& test : retried_.take_pending_tests()) {
            tally_.not_run.push_back(std::move(test));
        }
    }

    // Lets tests that are still running go on without anyone waiting for them; returns whether
    // there were any.
    bool abandon_running() {
        for (const auto& [id, thread] : running_) {
            if (thread) {
                ::pthread_detach(*thread);
            }
        }
        const bool any = !running_.empty();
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
        running_[id] = std::nullopt;
        if (!should_run(test)) {
            queue_->push({id, test, outcome::Ignored{}, std::nullopt, {}, std::nullopt});
            return;
        }
        auto job =
            std::make_shared<TestJob>(TestJob{id, test, settings_.capture(), measure_benchmark,
                                              settings_.options.time_options, queue_});
        std::function<void()> body = [job] { execute_test(*job); };
        if (attempt) {
            const unsigned number = attempt->number;
            job->attempt = std::move(attempt);
            body = [job, number] {
                const AttemptScope scope(number);
                execute_test(*job);
            };
        }
        running_[id] =
            start_test_thread(body, test.name, settings_.stack_size, settings_.create_thread);
        if (!running_[id]) {
            // The system's thread limit is reached: the test runs here, on the runner's thread.
            body();
        }
    }

    bool should_run(const TestDescriptor& test) const {
        if (test.ignore) {
            return false;
        }
        // In a benchmark run, plain tests run only when tests were asked for too.
        return test.is_benchmark() || !settings_.options.bench_benchmarks ||
               settings_.options.run_tests;
    }

    // Removes the test from the running set, joining its thread. Returns whether the thread
    // ended normally; a test that ran without a thread of its own did.
    bool forget(std::size_t id) {
        auto it = running_.find(id);
        if (it == running_.end()) {
            return true;
        }
        const std::optional<pthread_t> thread = it->second;
        running_.erase(it);
        return thread ? join_test_thread(*thread) : true;
    }

    bool finish(TestCompletion completion, bool joined_normally) {
        wait_if_ending_by_signal();
        if (!joined_normally && std::holds_alternative<outcome::Passed>(completion.outcome)) {
            completion.outcome = outcome::FailedWithMessage{
                "the test's thread ended abnormally after the test reported success"};
        }
        if (retried_.will_retry(completion)) {
            // Not a result yet: neither counted nor a reason for fail-fast to stop.
            format_.test_attempt_failed(completion, tally_);
            retried_.queue(std::move(completion));
            return true;
        }
        if (completion.attempt) {
            retried_.settle(completion);
        }
        format_.test_finished(completion, tally_);
        const bool failed = is_failure(completion.outcome);
        record_attempts(tally_, completion);
        record_completion(tally_, std::move(completion));
        return !(failed && settings_.options.fail_fast);
    }

    ReportFormat& format_;
    const RunSettings& settings_;
    RunTally& tally_;
    RetriedTests& retried_;
    std::shared_ptr<CompletionQueue> queue_;
    std::map<std::size_t, std::optional<pthread_t>> running_;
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
    bool completed = settings.threads > 1 ? scheduler.run_in_parallel(tests)
                                          : scheduler.run_sequentially(tests, 0, false);
    if (completed) {
        completed = scheduler.run_sequentially(benchmarks, tests.size(), true);
    } else {
        scheduler.record_not_run(benchmarks, 0);
    }
    if (!completed) {
        tally.stopped_because = "fail-fast stopped the run after a failure";
    }
    tally.elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    RunResult result;
    result.abandoned_threads = scheduler.abandon_running();
    wait_if_ending_by_signal();
    format.run_finished(tally);
    result.success = tally.failed == 0;
    return result;
}

}  // namespace runner
