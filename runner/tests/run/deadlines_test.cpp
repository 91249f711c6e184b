// The deadlines of a run, driven with times of the test's choosing: the still-running warnings,
// a test's limit, grace period and drain, the run's own limit, and the next wake-up they make.
#include "run/deadlines.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "process/child_process.h"
#include "process/live_children.h"

namespace {

using namespace std::chrono_literals;
using runner::Deadlines;
using runner::TestDescriptor;
using Clock = Deadlines::Clock;

// No child carries these tags, so asking their children to end touches nothing.
constexpr std::uint64_t kTag = 0xdead'0000'0000'0001;

TestDescriptor named(std::string name, std::optional<std::chrono::seconds> limit = std::nullopt) {
    TestDescriptor test;
    test.name = std::move(name);
    test.run = [] {};
    test.time_limit = limit;
    return test;
}

runner::RunOptions with_grace(std::chrono::seconds grace) {
    runner::RunOptions options;
    options.test_time_limit.grace = grace;
    return options;
}

TEST(Deadlines, StillRunningWarningsFallDueInTurnOnlyForTestsStillRunning) {
    const Clock::time_point t0 = Clock::now();
    const TestDescriptor a = named("a"), b = named("b"), c = named("c");
    Deadlines deadlines(runner::RunOptions{});
    EXPECT_FALSE(deadlines.next_wake().has_value());
    deadlines.warn_at(0, a, t0 + 10s, false);
    deadlines.warn_at(1, b, t0 + 20s, false);
    deadlines.warn_at(2, c, t0 + 30s, false);
    EXPECT_EQ(deadlines.next_wake(), t0 + 10s);

    std::vector<std::string> warned;
    const auto running_but_b = [](std::size_t id) { return id != 1; };
    const auto warn = [&](const TestDescriptor& test) { warned.push_back(test.name); };
    deadlines.warn_due(t0 + 5s, running_but_b, warn);
    EXPECT_TRUE(warned.empty());
    deadlines.warn_due(t0 + 25s, running_but_b, warn);
    EXPECT_EQ(warned, std::vector<std::string>{"a"});
    // b finished: its warning went with a's, and c's is next.
    EXPECT_EQ(deadlines.next_wake(), t0 + 30s);
    deadlines.warn_due(t0 + 60s, running_but_b, warn);
    EXPECT_EQ(warned, (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(deadlines.next_wake().has_value());
}

TEST(Deadlines, AWarningForANewAttemptReplacesTheOneOfTheAttemptBefore) {
    const Clock::time_point t0 = Clock::now();
    const TestDescriptor a = named("a"), b = named("b");
    Deadlines deadlines(runner::RunOptions{});
    deadlines.warn_at(0, a, t0 + 1s, false);
    deadlines.warn_at(1, b, t0 + 2s, false);
    deadlines.warn_at(0, a, t0 + 3s, true);
    std::vector<std::string> warned;
    deadlines.warn_due(
        t0 + 2s, [](std::size_t) { return true; },
        [&](const TestDescriptor& test) { warned.push_back(test.name); });
    EXPECT_EQ(warned, std::vector<std::string>{"b"});
    EXPECT_EQ(deadlines.next_wake(), t0 + 3s);
}

TEST(Deadlines, ATestThatEndsAtOrAfterItsLimitRanOutOfTime) {
    const Clock::time_point t0 = Clock::now();
    const TestDescriptor test = named("limited", 10s);
    struct Case {
        std::chrono::seconds ends_after;
        bool enforced_at_limit;
        bool ran_out;
    };
    for (const Case& c : {Case{9s, false, false}, Case{10s, false, true}, Case{11s, false, true},
                          Case{12s, true, true}}) {
        Deadlines deadlines(with_grace(5s));
        deadlines.watch(0, test, kTag, t0);
        EXPECT_EQ(deadlines.next_limit_event(), t0 + 10s);
        if (c.enforced_at_limit) {
            deadlines.enforce(t0 + 10s);
        }
        const std::optional<runner::TestTimeLimit> limit = deadlines.unwatch(0, t0 + c.ends_after);
        EXPECT_EQ(limit.has_value(), c.ran_out) << "ends after " << c.ends_after.count() << " s";
        if (limit) {
            EXPECT_EQ(limit->length, 10s);
            EXPECT_FALSE(limit->the_runs);
        }
        EXPECT_FALSE(deadlines.next_limit_event().has_value());
    }
}

// A child of the test that ignores SIGTERM, started as the test's thread starts its children:
// ends only when it is killed. (From this thread, not one of its own: a thread's stack, kept for
// the next thread, would change what later tests of the runner's threads see.)
process::ChildProcess start_stubborn_child(std::uint64_t tag) {
    process::set_thread_child_tag(tag);
    process::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "trap '' TERM; exec sleep 60"};
    process::ChildProcess child = process::ChildProcess::start(command);
    process::set_thread_child_tag(0);
    return child;
}

// Gone, or a zombie not reaped yet, within `limit`.
bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        const std::string text((std::istreambuf_iterator<char>(stat)),
                               std::istreambuf_iterator<char>());
        const std::size_t end_of_name = text.rfind(')');
        if (end_of_name == std::string::npos || text.compare(end_of_name, 3, ") Z") == 0) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// Asked to end at its limit, killed when its grace period is over, and hung only if it has not
// returned a drain after the kill: a test whose tool ignores SIGTERM gets to return with what
// the kill ended.
TEST(Deadlines, ATestOutOfTimeIsKilledAfterItsGraceAndHungOnlyAfterTheDrain) {
    const Clock::time_point t0 = Clock::now();
    const TestDescriptor slow = named("slow", 10s), quick = named("quick", 60s);
    for (const std::chrono::seconds grace : {0s, 3s}) {
        const std::string name = "grace " + std::to_string(grace.count()) + " s";
        const std::uint64_t tag = kTag + 10 + static_cast<std::uint64_t>(grace.count());
        process::ChildProcess child = start_stubborn_child(tag);
        std::this_thread::sleep_for(200ms);  // the child's trap is surely set
        Deadlines deadlines(with_grace(grace));
        EXPECT_FALSE(deadlines.next_limit_event().has_value());
        deadlines.watch(1, slow, tag, t0);
        deadlines.watch(2, quick, kTag + 1, t0);
        deadlines.watch(3, named("unlimited"), kTag + 2, t0);
        const std::chrono::milliseconds drain = deadlines.limits().drain();
        EXPECT_EQ(drain, 1s);
        EXPECT_EQ(deadlines.next_limit_event(), t0 + 10s);

        deadlines.enforce(t0 + 11s);
        if (grace > 0s) {
            EXPECT_FALSE(ends_within(child.pid(), 300ms))
                << name << ": killed before the grace period was over";
            EXPECT_EQ(deadlines.next_limit_event(), t0 + 11s + grace) << name;
            deadlines.enforce(t0 + 11s + grace - 1ns);
            EXPECT_FALSE(ends_within(child.pid(), 300ms)) << name;
            deadlines.enforce(t0 + 11s + grace);
        }
        EXPECT_TRUE(ends_within(child.pid(), 10s))
            << name << ": not killed when the grace period was over";
        EXPECT_EQ(child.wait("", 10s).signal, SIGKILL) << name;
        // Killed, not yet hung: its thread has the drain to return.
        EXPECT_FALSE(deadlines.found_hung()) << name;
        EXPECT_EQ(deadlines.next_limit_event(), t0 + 11s + grace + drain) << name;
        deadlines.enforce(t0 + 11s + grace + drain - 1ns);
        EXPECT_FALSE(deadlines.found_hung()) << name;

        deadlines.enforce(t0 + 11s + grace + drain);
        EXPECT_TRUE(deadlines.found_hung()) << name;
        const std::vector<Deadlines::OutOfTime> hung =
            deadlines.take_out_of_time(t0 + 11s + grace + drain);
        ASSERT_EQ(hung.size(), 1u) << name;
        EXPECT_EQ(hung[0].id, 1u);
        EXPECT_EQ(hung[0].limit.length, 10s);
        EXPECT_EQ(deadlines.next_limit_event(), t0 + 60s) << "the quick test's watch stays";
    }
}

// Returned during the drain: its limit is still the reason it fails.
TEST(Deadlines, ATestThatReturnsDuringTheDrainRanOutOfTime) {
    const Clock::time_point t0 = Clock::now();
    Deadlines deadlines(with_grace(2s));
    deadlines.watch(0, named("killed", 10s), kTag, t0);
    deadlines.enforce(t0 + 10s);
    deadlines.enforce(t0 + 12s);
    EXPECT_FALSE(deadlines.found_hung());
    const std::optional<runner::TestTimeLimit> limit = deadlines.unwatch(0, t0 + 12500ms);
    ASSERT_TRUE(limit.has_value());
    EXPECT_EQ(limit->length, 10s);
    EXPECT_FALSE(deadlines.found_hung());
}

TEST(Deadlines, WhenATestHangsEveryTestPastItsLimitIsTakenNotOnlyTheHungOne) {
    const Clock::time_point t0 = Clock::now();
    Deadlines deadlines(with_grace(5s));
    deadlines.watch(1, named("hangs", 10s), kTag, t0);
    deadlines.watch(2, named("in_its_grace", 12s), kTag + 1, t0);
    deadlines.watch(3, named("past_unseen", 17s), kTag + 2, t0);
    deadlines.watch(4, named("within", 60s), kTag + 3, t0);
    deadlines.watch(5, named("unlimited"), kTag + 4, t0);
    deadlines.enforce(t0 + 10s);
    deadlines.enforce(t0 + 13s);
    deadlines.enforce(t0 + 15s);
    deadlines.enforce(t0 + 16s);
    ASSERT_TRUE(deadlines.found_hung());

    // The third test's limit passed after the last look: it is out of time all the same.
    const std::vector<Deadlines::OutOfTime> taken = deadlines.take_out_of_time(t0 + 17s);
    std::vector<std::pair<std::size_t, std::chrono::milliseconds>> got;
    for (const Deadlines::OutOfTime& test : taken) {
        got.emplace_back(test.id, test.limit.length);
    }
    const std::vector<std::pair<std::size_t, std::chrono::milliseconds>> want = {
        {1, 10s}, {2, 12s}, {3, 17s}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(deadlines.next_limit_event(), t0 + 60s) << "tests within their limit stay watched";
}

TEST(Deadlines, TheRunsOwnLimitStopsStartsAndCutsShortTheLimitsOfLongerTests) {
    const Clock::time_point started = Clock::now();
    runner::RunOptions options = with_grace(5s);
    options.run_time_limit = 100s;
    options.process_started = started;
    Deadlines deadlines(options);
    // Two grace periods before the launcher's limit the run is over.
    EXPECT_FALSE(deadlines.run_is_over(started + 89s));
    EXPECT_TRUE(deadlines.run_is_over(started + 90s));

    deadlines.watch(0, named("short", 30s), kTag, started);
    deadlines.watch(1, named("long", 300s), kTag + 1, started);
    deadlines.watch(2, named("default"), kTag + 2, started);
    EXPECT_EQ(deadlines.next_limit_event(), started + 30s);
    EXPECT_FALSE(deadlines.unwatch(0, started + 29s).has_value());
    deadlines.enforce(started + 90s);
    for (const std::size_t id : {1u, 2u}) {
        const std::optional<runner::TestTimeLimit> limit = deadlines.unwatch(id, started + 91s);
        ASSERT_TRUE(limit.has_value()) << id;
        EXPECT_TRUE(limit->the_runs);
        EXPECT_EQ(limit->length, 100s);
    }
}

TEST(Deadlines, AShortLauncherLimitShrinksTheGraceSoTheRunEndsBeforeIt) {
    const Clock::time_point started = Clock::now();
    struct Case {
        std::chrono::seconds launcher_limit;
        std::chrono::milliseconds grace_asked, grace, drain, run_over_at;
    };
    for (const Case& c : {
             Case{1s, 5000ms, 250ms, 125ms, 500ms},
             Case{2s, 5000ms, 500ms, 250ms, 1000ms},
             Case{4s, 5000ms, 1000ms, 500ms, 2000ms},
             Case{4s, 500ms, 500ms, 250ms, 3000ms},  // a grace already short enough is kept
             Case{100s, 5000ms, 5000ms, 1000ms, 90000ms},
         }) {
        runner::RunOptions options;
        options.test_time_limit.grace = c.grace_asked;
        options.run_time_limit = c.launcher_limit;
        options.process_started = started;
        Deadlines deadlines(options);
        const std::string name = std::to_string(c.launcher_limit.count()) + " s";
        EXPECT_EQ(deadlines.limits().grace(), c.grace) << name;
        EXPECT_EQ(deadlines.limits().drain(), c.drain) << name;
        EXPECT_FALSE(deadlines.run_is_over(started + c.run_over_at - 1ns)) << name;
        EXPECT_TRUE(deadlines.run_is_over(started + c.run_over_at)) << name;
        // A test still running at the run's end is killed a grace period later and hung after
        // the drain, and the reports still have at least as long again before the launcher's
        // limit.
        EXPECT_LE(c.run_over_at + c.grace + 2 * c.drain, c.launcher_limit) << name;
    }
}

}  // namespace
