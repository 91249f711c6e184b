// The run loop against a fake executor: the order of the reports and the accounting of every test
// when where the tests run sends them ahead of their turn, crashes with one of them, or is lost
// with nobody to blame, without a process or a thread.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <set>
#include <stdexcept>

#include "job/executor.h"
#include "run/run.h"

namespace {

using runner::TestCompletion;
using runner::TestDescriptor;

// Records what the loop reports, one line an event.
class RecordingFormat final : public runner::ReportFormat {
  public:
    std::vector<std::string>& events;
    runner::RunTally tally;

    explicit RecordingFormat(std::vector<std::string>& to) : events(to) {}
    void run_started(std::size_t, std::optional<std::uint64_t>) override {}
    void test_started(const TestDescriptor& test) override {
        events.push_back("report started " + test.name);
    }
    void test_attempt_started(const TestDescriptor& test,
                              const runner::AttemptRecord& attempt) override {
        events.push_back("report started " + test.name + " attempt " +
                         std::to_string(attempt.number));
    }
    void test_finished(const TestCompletion& completion, const runner::RunTally&) override {
        const auto* failed = std::get_if<runner::outcome::FailedWithMessage>(&completion.outcome);
        events.push_back("report " + completion.descriptor.name + " " +
                         (failed ? "failed: " + failed->message
                          : std::holds_alternative<runner::outcome::Passed>(completion.outcome)
                              ? std::string("ok")
                              : std::string("failed")) +
                         " [" + completion.output + "]");
    }
    void run_finished(const runner::RunTally& final_tally) override { tally = final_tally; }
};

// Runs no test: each start or send is recorded, and each wait ends the oldest running test as its
// script says, in the order given, the last step repeating:
//   pass, fail      a completion with that outcome;
//   crash           the executor loses its tests, and this one is seen ending the process;
//   lost            the executor loses its tests, and nobody is seen doing it.
// With most_ahead, it takes up to that many tests ahead of their turn; each starts (and may end)
// once a slot frees, as in a worker.
class FakeExecutor final : public runner::Executor {
  public:
    std::vector<std::string>& events;
    std::map<std::string, std::deque<std::string>> script;
    std::size_t most_ahead = 0;

    explicit FakeExecutor(std::vector<std::string>& to) : events(to) {}

    void begin_run(std::shared_ptr<runner::CompletionQueue> queue) override { queue_ = queue; }
    void begin_pass(std::size_t capacity) override { capacity_ = capacity; }
    bool start(const std::shared_ptr<runner::TestJob>& job) override {
        events.push_back("start " + job->test.name);
        running_.push_back(job);
        return true;
    }
    std::optional<TestCompletion> wait(std::optional<Clock::time_point>) override {
        if (auto waiting = queue_->pop_until(Clock::now())) {
            return waiting;  // an ignored test's, which the loop sent itself
        }
        start_from_ahead();
        if (running_.empty()) {
            throw std::logic_error("the loop waits with no test running");
        }
        std::shared_ptr<runner::TestJob> job = running_.front();
        const std::string step = next_step(job->test.name);
        if (step == "crash" || step == "lost") {
            culprit_ = step == "crash" ? job : nullptr;
            return TestCompletion{runner::kTestsLost, {}, {}, {}, {}, {}};
        }
        running_.pop_front();
        TestCompletion completion{
            job->id,     job->test, runner::outcome::Passed{}, {}, "out of " + job->test.name,
            job->attempt};
        if (step == "fail") {
            completion.outcome = runner::outcome::FailedWithMessage{"it failed"};
            if (completion.attempt) {
                completion.attempt->failure_message = "it failed";
            }
        }
        return completion;
    }
    bool finish(const runner::TestJob&) override { return true; }
    void end_children(runner::TestJob& job, bool kill) override {
        events.push_back((kill ? "kill children of " : "end children of ") + job.test.name);
    }
    std::string output_as_given_up(runner::TestJob& job, bool) override {
        return "stopped " + job.test.name;
    }
    void let_go(const runner::TestJob& job) override {
        events.push_back("let go " + job.test.name);
    }
    bool abandon_all() override { return false; }

    bool has_sent_ahead() const override { return !ahead_.empty(); }
    bool take_turn_of_first_sent_ahead(runner::Turns& turns) override {
        if (ahead_.empty()) {
            return false;
        }
        runner::SentAhead sent = std::move(ahead_.front());
        ahead_.pop_front();
        // Its turn comes when a slot frees, which is when a worker would have started it.
        start_ahead(sent.job);
        turns.take_turn(std::move(sent));
        return true;
    }
    void send_ahead(runner::Turns& turns) override {
        while (ahead_.size() < most_ahead) {
            std::optional<runner::SentAhead> next = turns.next_to_send_ahead();
            if (!next) {
                break;
            }
            events.push_back("send ahead " + next->job->test.name);
            ahead_.push_back(std::move(*next));
        }
    }
    void received(std::size_t id, runner::Turns& turns) override {
        for (auto sent = ahead_.begin(); sent != ahead_.end(); ++sent) {
            if (sent->queued.id == id) {
                for (auto count = sent - ahead_.begin() + 1; count > 0; --count) {
                    take_turn_of_first_sent_ahead(turns);
                }
                return;
            }
        }
    }
    std::vector<runner::QueuedTest> take_back_sent_ahead(runner::Turns& turns) override {
        return settle(turns);
    }
    runner::Loss take_loss(runner::Turns& turns) override {
        runner::Loss loss;
        loss.untaken = settle(turns);
        for (const std::shared_ptr<runner::TestJob>& job : turns.running_jobs()) {
            runner::LostTest lost;
            lost.id = job->id;
            lost.output = "partial " + job->test.name;
            if (job == culprit_) {
                lost.failure = "the test crashed: SIGSEGV (signal 11)";
            } else {
                lost.alone = true;
            }
            loss.tests.push_back(std::move(lost));
        }
        running_.clear();
        started_ahead_.clear();
        culprit_ = nullptr;
        events.push_back("lost");
        return loss;
    }

  private:
    std::string next_step(const std::string& name) {
        std::deque<std::string>& steps = script[name];
        if (steps.empty()) {
            return "pass";
        }
        std::string step = steps.front();
        if (steps.size() > 1) {
            steps.pop_front();
        }
        return step;
    }
    // A test sent ahead starts here once fewer tests run than the capacity.
    void start_from_ahead() {
        for (runner::SentAhead& sent : ahead_) {
            if (running_.size() >= capacity_) {
                return;
            }
            start_ahead(sent.job);
        }
    }
    void start_ahead(const std::shared_ptr<runner::TestJob>& job) {
        if (started_ahead_.insert(job.get()).second) {
            events.push_back("start ahead " + job->test.name);
            running_.push_back(job);
        }
    }
    // Those sent ahead that started take their turns; the others come back, in their order.
    std::vector<runner::QueuedTest> settle(runner::Turns& turns) {
        std::vector<runner::QueuedTest> untaken;
        while (!ahead_.empty()) {
            if (started_ahead_.count(ahead_.front().job.get()) != 0) {
                take_turn_of_first_sent_ahead(turns);
            } else {
                untaken.push_back(std::move(ahead_.front().queued));
                ahead_.pop_front();
            }
        }
        return untaken;
    }

    std::shared_ptr<runner::CompletionQueue> queue_;
    std::size_t capacity_ = 1;
    std::deque<std::shared_ptr<runner::TestJob>> running_;  // in the order they started
    std::deque<runner::SentAhead> ahead_;
    std::set<const runner::TestJob*> started_ahead_;
    std::shared_ptr<runner::TestJob> culprit_;
};

TestDescriptor named(std::string name) {
    TestDescriptor test;
    test.name = std::move(name);
    test.run = [] { FAIL() << "the fake executor runs no test"; };
    return test;
}

struct FakeRun {
    std::vector<std::string> events;
    runner::RunTally tally;
    bool success = false;
};

FakeRun run_with(std::vector<TestDescriptor> tests, std::size_t threads,
                 const std::function<void(FakeExecutor&, runner::RunSettings&)>& set_up) {
    FakeRun run;
    RecordingFormat format(run.events);
    FakeExecutor executor(run.events);
    runner::RunSettings settings;
    settings.threads = threads;
    settings.executor = &executor;
    set_up(executor, settings);
    run.success = runner::run_tests(std::move(tests), 0, std::nullopt, format, settings).success;
    run.tally = format.tally;
    return run;
}

std::vector<std::string> names(const std::vector<TestDescriptor>& tests) {
    std::vector<std::string> out;
    for (const TestDescriptor& test : tests) {
        out.push_back(test.name);
    }
    return out;
}

TEST(RunLoopWithAnExecutor, ACrashFailsItsTestWithWhatItWroteAndTheOthersRunAgainAlone) {
    const FakeRun run = run_with(
        {named("a"), named("b"), named("c")}, 2,
        [](FakeExecutor& executor, runner::RunSettings&) { executor.script["a"] = {"crash"}; });
    // a takes the executor down and is seen doing it: it fails with what it wrote and how; b,
    // beside it, runs again alone and unannounced, and c waits for it.
    EXPECT_EQ(run.events, (std::vector<std::string>{
                              "report started a", "start a", "report started b", "start b", "lost",
                              "report a failed: the test crashed: SIGSEGV (signal 11) [partial a]",
                              "start b", "report b ok [out of b]", "report started c", "start c",
                              "report c ok [out of c]"}));
    EXPECT_EQ(run.tally.passed, 2u);
    EXPECT_EQ(run.tally.failed, 1u);
    EXPECT_TRUE(run.tally.not_run.empty());
    EXPECT_FALSE(run.success);
}

TEST(RunLoopWithAnExecutor, TestsSentAheadAreReportedInTheirTurnWhereverTheyStarted) {
    const FakeRun run =
        run_with({named("a"), named("b"), named("c")}, 1,
                 [](FakeExecutor& executor, runner::RunSettings&) { executor.most_ahead = 2; });
    // b and c go ahead while a runs, and each is reported started only when its turn comes.
    EXPECT_EQ(run.events, (std::vector<std::string>{"report started a", "start a", "send ahead b",
                                                    "send ahead c", "report a ok [out of a]",
                                                    "start ahead b", "report started b",
                                                    "report b ok [out of b]", "start ahead c",
                                                    "report started c", "report c ok [out of c]"}));
    EXPECT_EQ(run.tally.passed, 3u);
}

TEST(RunLoopWithAnExecutor, AStoppedRunTakesBackTheTestsSentAheadAsNotRun) {
    const FakeRun run = run_with({named("a"), named("b"), named("c"), named("d")}, 1,
                                 [](FakeExecutor& executor, runner::RunSettings& settings) {
                                     executor.most_ahead = 2;
                                     executor.script["a"] = {"fail"};
                                     settings.options.fail_fast = true;
                                 });
    // a's failure stops the run before b or c started: they come back, and are not run, in their
    // order, before d.
    EXPECT_EQ(run.events,
              (std::vector<std::string>{"report started a", "start a", "send ahead b",
                                        "send ahead c", "report a failed: it failed [out of a]"}));
    EXPECT_TRUE(run.tally.abandoned.empty());
    EXPECT_EQ(names(run.tally.not_run), (std::vector<std::string>{"b", "c", "d"}));
}

TEST(RunLoopWithAnExecutor, ALossThatNobodyIsBlamedForRunsEachTestAgainAloneUntilOneEndsIt) {
    const FakeRun run =
        run_with({named("a"), named("b")}, 2, [](FakeExecutor& executor, runner::RunSettings&) {
            executor.script["a"] = {"lost", "pass"};
            executor.script["b"] = {"crash"};
        });
    // Both run again, each alone: a passes; b ends the executor alone and is the one that fails.
    EXPECT_EQ(run.events,
              (std::vector<std::string>{
                  "report started a", "start a", "report started b", "start b", "lost", "start a",
                  "report a ok [out of a]", "start b", "lost",
                  "report b failed: the test crashed: SIGSEGV (signal 11) [partial b]"}));
    EXPECT_EQ(run.tally.passed, 1u);
    EXPECT_EQ(run.tally.failed, 1u);
}

}  // namespace
