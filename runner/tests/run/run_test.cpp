// The run loop driven directly, with a report format that records the events it is given.
#include "run/run.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>

#include "capture/capture.h"
#include "runner/assertions.h"
#include "runner/bencher.h"

namespace {

using namespace std::chrono_literals;
using runner::TestDescriptor;

// Turns the callbacks into short strings such as "started a", so a test can compare a whole run
// with one vector and catch a missing, extra or misplaced report at once. The completions and the
// last tally are copied as well, for checks on outcomes, output and counts after run_tests has
// returned.
class RecordingFormat final : public runner::ReportFormat {
  public:
    std::vector<std::string> events;
    std::vector<runner::TestCompletion> completions;
    runner::RunTally final_tally;

    void run_started(std::size_t count, std::optional<std::uint64_t>) override {
        events.push_back("run " + std::to_string(count));
    }
    void test_started(const TestDescriptor& test) override {
        events.push_back("started " + test.name);
    }
    void test_still_running(const TestDescriptor& test) override {
        events.push_back("still running " + test.name);
    }
    void test_finished(const runner::TestCompletion& completion, const runner::RunTally&) override {
        events.push_back("finished " + completion.descriptor.name);
        completions.push_back(completion);
    }
    void run_finished(const runner::RunTally& tally) override {
        events.push_back("done");
        final_tally = tally;
    }

    // Returns the first completion recorded under that name. The reference points into the vector,
    // so it holds only until another test_finished appends to it; the tests call this once the run
    // is over. A name that was not reported throws, which fails the test with that name in the
    // message.
    const runner::TestCompletion& completion(const std::string& name) const {
        for (const auto& c : completions) {
            if (c.descriptor.name == name)
                return c;
        }
        throw std::runtime_error("no completion for " + name);
    }
};

// Sets just the name and body; a test that needs ignore or a benchmark sets those fields on the
// descriptor itself.
TestDescriptor test(std::string name, std::function<void()> run) {
    TestDescriptor d;
    d.name = std::move(name);
    d.run = std::move(run);
    return d;
}

// A gate that tests wait on, released by the test body or the fixture.
class Gate {
  public:
    // The flag stays set, so a thread that reaches wait() after open() passes straight through.
    // Setting it under the mutex keeps a waiter from missing the notification between checking the
    // flag and going to sleep.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers both a gate opened earlier and a spurious wakeup.
        changed_.wait(lock, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

// The thread count is left at its default, and the strict started/finished pairs show that one
// test runs at a time. The 4 passed in as filtered out comes back in its own count and is not
// added to the total: 3 = 2 passed + 1 failed.
TEST(RunLoop, OneThreadStartsAndFinishesEachTestInTurn) {
    RecordingFormat format;
    runner::RunSettings settings;
    const auto result = runner::run_tests(
        {test("a", [] {}), test("b", [] { runner::fail("no"); }), test("c", [] {})}, 4,
        std::nullopt, format, settings);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.abandoned_threads);
    EXPECT_EQ(format.events,
              (std::vector<std::string>{"run 3", "started a", "finished a", "started b",
                                        "finished b", "started c", "finished c", "done"}));
    EXPECT_EQ(format.final_tally.total, 3u);
    EXPECT_EQ(format.final_tally.passed, 2u);
    EXPECT_EQ(format.final_tally.failed, 1u);
    EXPECT_EQ(format.final_tally.filtered_out, 4u);
    EXPECT_TRUE(format.final_tally.elapsed.has_value());
}

// The gate fixes the finishing order: slow cannot go on until fast has opened it. Slow then sleeps
// 300 ms, six times warn_after, yet one notice is expected. The 50 ms must also leave fast time to
// start and finish, or the notice would be reported before "finished fast".
TEST(RunLoop, SeveralThreadsReportInCompletionOrderAndWarnOnceAboutASlowTest) {
    RecordingFormat format;
    runner::RunSettings settings;
    settings.threads = 2;
    settings.warn_after = 50ms;
    Gate fast_done;
    const auto result = runner::run_tests({test("slow",
                                                [&] {
                                                    fast_done.wait();
                                                    std::this_thread::sleep_for(300ms);
                                                }),
                                           test("fast", [&] { fast_done.open(); })},
                                          0, std::nullopt, format, settings);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(format.events,
              (std::vector<std::string>{"run 2", "started slow", "started fast", "finished fast",
                                        "still running slow", "finished slow", "done"}));
}

TEST(RunLoop, NeverRunsMoreTestsAtOnceThanTheThreadCount) {
    RecordingFormat format;
    runner::RunSettings settings;
    settings.threads = 3;
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::vector<TestDescriptor> tests;
    for (int i = 0; i < 12; ++i) {
        tests.push_back(test("t" + std::to_string(i), [&] {
            const int now = ++running;
            int seen = most.load();
            // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
            // once this value is stored or another thread has recorded one at least as high. With
            // now = 3 and seen = 1, if another thread stores 2 first, the exchange fails, seen
            // becomes 2 and 3 is tried again.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Keeps the bodies overlapping, so that a run with too many threads would push the
            // count above the limit.
            std::this_thread::sleep_for(5ms);
            --running;
        }));
    }
    EXPECT_TRUE(runner::run_tests(tests, 0, std::nullopt, format, settings).success);
    // An upper bound only: whether three tests really overlap depends on the scheduler.
    EXPECT_LE(most.load(), 3);
    EXPECT_EQ(format.final_tally.passed, 12u);
}

// The test outlasts warn_after fifty times over, so the missing notice comes from running with one
// thread and not from a test that was too quick.
TEST(RunLoop, OneThreadGivesNoStillRunningNotice) {
    RecordingFormat format;
    runner::RunSettings settings;
    settings.warn_after = 1ms;
    runner::run_tests({test("slow", [] { std::this_thread::sleep_for(50ms); })}, 0, std::nullopt,
                      format, settings);
    EXPECT_EQ(format.events,
              (std::vector<std::string>{"run 1", "started slow", "finished slow", "done"}));
}

// Two threads are needed here: stuck holds one for good, and fails must run beside it to stop the
// run. Stuck therefore has a "started" event but no "finished" one, and never_started has neither.
TEST(RunLoop, FailFastStopsAfterTheFirstFailureAndAbandonsRunningTests) {
    RecordingFormat format;
    runner::RunSettings settings;
    settings.threads = 2;
    settings.options.fail_fast = true;
    // Shared and captured by value, because the abandoned thread is still waiting on the gate
    // after run_tests returns and may outlive this function; a reference to a local gate would
    // dangle.
    auto stuck = std::make_shared<Gate>();
    const auto result = runner::run_tests(
        {test("stuck", [stuck] { stuck->wait(); }),
         test("fails", [] { runner::fail("first failure"); }), test("never_started", [] {})},
        0, std::nullopt, format, settings);
    EXPECT_FALSE(result.success);
    EXPECT_TRUE(result.abandoned_threads);
    EXPECT_EQ(format.events, (std::vector<std::string>{"run 3", "started stuck", "started fails",
                                                       "finished fails", "done"}));
    stuck->open();  // let the abandoned thread end; its completion goes nowhere
}

// Throwing an int shows that an exception not derived from std::exception also counts as a
// failure. The two completions are those of a and b. Nothing else was running when b failed, so no
// thread is abandoned.
TEST(RunLoop, FailFastWithOneThreadStopsAfterTheFailure) {
    RecordingFormat format;
    runner::RunSettings settings;
    settings.options.fail_fast = true;
    const auto result =
        runner::run_tests({test("a", [] {}), test("b", [] { throw 1; }), test("c", [] {})}, 0,
                          std::nullopt, format, settings);
    EXPECT_FALSE(result.success);
    EXPECT_FALSE(result.abandoned_threads);
    EXPECT_EQ(format.events.back(), "done");
    EXPECT_EQ(format.completions.size(), 2u);
}

// Like pthread_create, reports the error through its return value and not through errno. EAGAIN is
// the code for too few resources or a thread limit, which the run answers by using its own thread.
int refuse_for_thread_limit(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

// A code other than EAGAIN, for which the run has to give up.
int refuse_for_permissions(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EPERM;
}

// Global because a plain function with pthread_create's signature has nowhere else to keep a
// count. It carries over between tests, so a test that reads it resets it first.
std::atomic<int> g_threads_created{0};
int counting_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                    void* arg) {
    ++g_threads_created;
    return ::pthread_create(thread, attr, start, arg);
}

// Covers both the one-thread and the two-thread setting. The bodies append to ran_on without a
// lock, which works because both are expected on the calling thread, one after the other. The
// failure in b must be caught there too, and counted, without ending the run.
TEST(RunLoop, AtTheThreadLimitTestsRunOnTheRunnersOwnThread) {
    for (const std::size_t threads : {1u, 2u}) {
        RecordingFormat format;
        runner::RunSettings settings;
        settings.threads = threads;
        settings.create_thread = refuse_for_thread_limit;
        const std::thread::id runner_thread = std::this_thread::get_id();
        std::vector<std::thread::id> ran_on;
        const auto result =
            runner::run_tests({test("a", [&] { ran_on.push_back(std::this_thread::get_id()); }),
                               test("b",
                                    [&] {
                                        ran_on.push_back(std::this_thread::get_id());
                                        runner::fail("still reported");
                                    })},
                              0, std::nullopt, format, settings);
        EXPECT_FALSE(result.success);
        EXPECT_EQ(ran_on, (std::vector<std::thread::id>{runner_thread, runner_thread}));
        EXPECT_EQ(format.final_tally.passed, 1u);
        EXPECT_EQ(format.final_tally.failed, 1u);
    }
}

TEST(RunLoop, AnyOtherRefusalToStartAThreadFailsTheRun) {
    RecordingFormat format;
    runner::RunSettings settings;
    settings.create_thread = refuse_for_permissions;
    try {
        runner::run_tests({test("a", [] {})}, 0, std::nullopt, format, settings);
        // FAIL() records the failure and returns from the test, so it does not end up in the
        // handler below.
        FAIL() << "the run went on";
    } catch (const runner::Failure& failure) {
        // The end of the message is the system's text for EPERM, so the code returned by the
        // creation function has to reach the message.
        EXPECT_EQ(failure.message(), "failed to spawn thread to run test: Operation not permitted");
    }
}

TEST(RunLoop, TestThreadCarriesTheTestsNameAndStackSize) {
    RecordingFormat format;
    runner::RunSettings settings;
    // 4 MiB is below the 8 MiB that is the usual default on Linux. The check that the stack is
    // under twice the setting would thus fail if the size were not passed on, while still allowing
    // for some rounding up.
    settings.stack_size = 4 * 1024 * 1024;
    std::string os_name;
    std::size_t stack = 0;
    runner::run_tests({test("a_rather_long_test_name",
                            [&] {
                                char name[32] = {};
                                pthread_getname_np(pthread_self(), name, sizeof name);
                                os_name = name;
                                pthread_attr_t attr;
                                pthread_getattr_np(pthread_self(), &attr);
                                pthread_attr_getstacksize(&attr, &stack);
                                pthread_attr_destroy(&attr);
                            })},
                      0, std::nullopt, format, settings);
    EXPECT_EQ(os_name, "a_rather_long_t");  // the system's 15-byte limit
    EXPECT_GE(stack, settings.stack_size);
    EXPECT_LT(stack, 2 * settings.stack_size);
}

// Two tests but one thread created: the ignored one is still reported with its outcome, and its
// body would fail if it ran.
TEST(RunLoop, IgnoredTestsGetNoThread) {
    RecordingFormat format;
    runner::RunSettings settings;
    settings.threads = 2;
    settings.create_thread = counting_create;
    g_threads_created = 0;
    TestDescriptor skipped = test("skipped", [] { runner::fail("must not run"); });
    skipped.ignore = true;
    runner::run_tests({skipped, test("runs", [] {})}, 0, std::nullopt, format, settings);
    EXPECT_EQ(g_threads_created.load(), 1);
    EXPECT_TRUE(
        std::holds_alternative<runner::outcome::Ignored>(format.completion("skipped").outcome));
    EXPECT_EQ(format.final_tally.ignored, 1u);
}

// Capture belongs to the test's thread: both of its streams land in one output in the order
// written, while text from a helper thread goes to the real stdout, which gtest is holding.
TEST(RunLoop, CapturesEachTestsOwnStandardStreams) {
    runner::install_capture();
    RecordingFormat format;
    runner::RunSettings settings;
    settings.threads = 2;
    testing::internal::CaptureStdout();
    runner::run_tests({test("one",
                            [] {
                                std::cout << "one out\n";
                                std::cerr << "one err\n";
                            }),
                       test("two",
                            [] {
                                std::cout << "two out " << 42 << '\n';
                                // A thread of the test's own has no capture.
                                std::thread([] { std::cout << "helper\n"; }).join();
                                runner::fail("two failed");
                            })},
                      0, std::nullopt, format, settings);
    const std::string real_stdout = testing::internal::GetCapturedStdout();
    runner::uninstall_capture();
    EXPECT_EQ(real_stdout, "helper\n");
    EXPECT_EQ(format.completion("one").output, "one out\none err\n");
    const std::string& two = format.completion("two").output;
    // rfind with position 0 tests for a prefix. The thread's id and the line number in the failure
    // text vary, so the pieces around them are matched separately.
    EXPECT_EQ(two.rfind("two out 42\n\nthread 'two' (", 0), 0u) << two;
    EXPECT_NE(two.find(") failed at runner/tests/run/run_test.cpp:"), std::string::npos) << two;
    EXPECT_NE(two.find(":\ntwo failed\n"), std::string::npos) << two;
}

TEST(RunLoop, WithoutCaptureNothingIsCollected) {
    RecordingFormat format;
    runner::RunSettings settings;
    settings.options.no_capture = true;
    testing::internal::CaptureStdout();
    runner::run_tests({test("loud", [] { std::cout << "straight out\n"; })}, 0, std::nullopt,
                      format, settings);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "straight out\n");
    EXPECT_EQ(format.completion("loud").output, "");
}

// pthread_exit ends the thread without returning from the body, so the run must notice this by
// itself and report a failure instead of waiting for a result.
TEST(RunLoop, ThreadThatExitsInsideTheTestFails) {
    RecordingFormat format;
    runner::RunSettings settings;
    runner::run_tests({test("exits", [] { pthread_exit(nullptr); })}, 0, std::nullopt, format,
                      settings);
    const auto* failed =
        std::get_if<runner::outcome::FailedWithMessage>(&format.completion("exits").outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "the test's thread exited before the test returned");
}

// The slow test sleeps 30 ms, past both values of the unit limit. It gets the critical-time
// outcome only in the round with time options; without them the same sleep breaks no limit and no
// time is recorded.
TEST(RunLoop, MeasuresTimesOnlyWithTimeOptionsAndEnforcesTheLimit) {
    runner::TimeOptions times;
    times.enforce = true;
    times.unit = {1ms, 20ms};
    for (const bool timed : {false, true}) {
        RecordingFormat format;
        runner::RunSettings settings;
        if (timed)
            settings.options.time_options = times;
        runner::run_tests(
            {test("quick", [] {}), test("slow", [] { std::this_thread::sleep_for(30ms); })}, 0,
            std::nullopt, format, settings);
        EXPECT_EQ(format.completion("quick").exec_time.has_value(), timed);
        EXPECT_EQ(std::holds_alternative<runner::outcome::FailedCriticalTime>(
                      format.completion("slow").outcome),
                  timed);
        if (timed) {
            EXPECT_GE(*format.completion("slow").exec_time, 30ms);
        }
    }
}

// The benchmark sets bench and leaves run empty. The call counter is shared by both blocks and is
// not reset, so the second starts from 1.
TEST(RunLoop, BenchmarksRunOnceAsTestsOrMeasuredAtTheEndOfABenchmarkRun) {
    int calls = 0;
    TestDescriptor bench;
    bench.name = "a_bench";
    bench.bench = [&](runner::Bencher& b) { b.iter([&] { ++calls; }); };
    const TestDescriptor plain = test("b_plain", [] {});

    {
        RecordingFormat format;
        runner::run_tests({bench, plain}, 0, std::nullopt, format, runner::RunSettings{});
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(
            std::holds_alternative<runner::outcome::Passed>(format.completion("a_bench").outcome));
    }
    {
        RecordingFormat format;
        runner::RunSettings settings;
        settings.options.bench_benchmarks = true;
        settings.options.run_tests = false;
        runner::run_tests({bench, plain}, 0, std::nullopt, format, settings);
        // The benchmark is listed first but reported last. The plain test is ignored because
        // run_tests is off, yet it still gets its started and finished events.
        EXPECT_EQ(format.events,
                  (std::vector<std::string>{"run 2", "started b_plain", "finished b_plain",
                                            "started a_bench", "finished a_bench", "done"}));
        EXPECT_TRUE(
            std::holds_alternative<runner::outcome::Ignored>(format.completion("b_plain").outcome));
        const auto* result =
            std::get_if<runner::outcome::BenchResult>(&format.completion("a_bench").outcome);
        ASSERT_NE(result, nullptr);
        EXPECT_GT(calls, 100);
        // Zero is accepted, since one increment can take too little time to measure.
        EXPECT_GE(result->summary.median_ns_per_iter, 0);
        EXPECT_EQ(format.final_tally.measured, 1u);
    }
}

}  // namespace
