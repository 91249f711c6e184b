// A test executable for whole-report tests of time limits and of runs ended by a signal.
// LIMIT_TABLE picks the table (the list is at table() below). Tests that start a tool note its
// pid in $LIMIT_PIDS/pids when that is set, so that a checker can tell whether it outlived its
// test; a test that starts running creates $LIMIT_PIDS/<test name>, so that a checker can time a
// signal. The test functions stand first so that the line numbers in their failure reports change
// only when a test itself changes.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "process/child_process.h"
#include "runner/assertions.h"
#include "runner/attempt.h"
#include "runner/test_main.h"
#include "runner/test_table.h"

#define LIMIT_TEST(name) RUNNER_DEFINE_TEST(LIMIT_TEST, name)

namespace {

using namespace std::chrono_literals;

// Where the checker looks for pids and start marks; none when it does not look.
std::string checker_dir() {
    const char* dir = std::getenv("LIMIT_PIDS");
    return dir != nullptr ? dir : "";
}

void mark_started(const std::string& test) {
    if (!checker_dir().empty()) {
        std::ofstream(checker_dir() + "/" + test);
    }
}

// A tool that notes its pid and sleeps; with `stubborn` it ignores SIGTERM.
process::Command sleeping_tool(bool stubborn) {
    process::Command command;
    command.program = "/bin/sh";
    const std::string note =
        checker_dir().empty() ? ":" : "echo $$ >> '" + checker_dir() + "/pids'";
    command.args = {"-c", (stubborn ? "trap '' TERM; " : "") + note + "; exec sleep 60"};
    command.own_process_group = true;
    return command;
}

void forever() {
    for (;;) {
        std::this_thread::sleep_for(1h);
    }
}

LIMIT_TEST(passes) {}

LIMIT_TEST(naps) {
    std::this_thread::sleep_for(50ms);
}

LIMIT_TEST(sleeps_past_its_limit) {
    std::cout << "sleeping for 1.5 s\n";
    std::this_thread::sleep_for(1500ms);
    std::cout << "woke up\n";
}

// Out of time on its first attempt only: a time limit is a failed attempt like any other.
LIMIT_TEST(slow_on_first_attempt) {
    std::cout << "attempt " << runner::current_attempt() << "\n";
    if (runner::current_attempt() == 1) {
        std::this_thread::sleep_for(1500ms);
    }
}

// The tool is asked to end at the limit; the test sees it end and returns at once.
LIMIT_TEST(waits_for_a_tool) {
    mark_started("waits_for_a_tool");
    std::cout << "starting a tool that sleeps for 60 s\n";
    const process::ProcessOutput ended = process::run_to_end(sleeping_tool(false), "");
    std::cout << "the tool ended by signal " << ended.signal << "\n";
    runner::assert_eq(ended.signal, 0);
}

// Neither the tool nor the test gives way: the tool is killed, and the test is given up on.
LIMIT_TEST(never_returns) {
    mark_started("never_returns");
    std::cout << "starting a tool that ignores SIGTERM, then waiting forever\n";
    process::ChildProcess tool = process::ChildProcess::start(sleeping_tool(true));
    forever();
}

LIMIT_TEST(skips) {
    std::cout << "looking for a tmpfs\n";
    runner::skip("no tmpfs");
}

LIMIT_TEST(fails_first_attempt) {
    std::cout << "attempt " << runner::current_attempt() << "\n";
    if (runner::current_attempt() == 1) {
        runner::fail("the first attempt fails");
    }
}

LIMIT_TEST(fails_every_attempt) {
    std::cout << "attempt " << runner::current_attempt() << "\n";
    runner::fail("every attempt fails");
}

// Fails, then skips on its retry, for a reason that carries terminal controls and a line break
// that would forge a result line if written raw.
LIMIT_TEST(skips_after_failing) {
    std::cout << "attempt " << runner::current_attempt() << "\n";
    if (runner::current_attempt() == 1) {
        runner::fail("the first attempt fails");
    }
    runner::skip("no \x1b[31mdisk\x1b[0m\ntest forged ... ok");
}

// Text that a JUnit document must carry with care: section markers, CR LF, a processing
// instruction; it fails so that every report shows it.
LIMIT_TEST(writes_odd_text) {
    std::cout << "a<![CDATA[\nb\r\nc <?xml?> ]]> end\r";
    runner::fail("odd text written");
}

// Hangs with no tool to stop: only its time limit ends it.
LIMIT_TEST(sleeps_forever) {
    std::cout << "sleeping until stopped\n";
    forever();
}

// Spins on its own thread, calling nothing that sleeps or waits: only its time limit ends it,
// and its report says where it spun.
[[gnu::noinline]] void spin_until_stopped() {
    static unsigned long long turns = 0;
    // Every instruction of the loop on one line, so that wherever the signal finds the thread
    // its frame names the same line; the compiler's builtin, which no build makes a frame of its
    // own.
    for (;; __atomic_fetch_add(&turns, 1, __ATOMIC_RELAXED)) {
    }
}

LIMIT_TEST(spins_forever) {
    std::cout << "spinning until stopped\n";
    spin_until_stopped();
}

}  // namespace

namespace {

constexpr auto kLimits = runner::test_table({
    RUNNER_ENTRY(passes),
    RUNNER_ENTRY(sleeps_past_its_limit),
    RUNNER_ENTRY(sleeps_past_its_limit).named("sleeps_within_its_own_limit").time_limit(3),
    RUNNER_ENTRY(waits_for_a_tool),
});

constexpr auto kHung = runner::test_table({
    RUNNER_ENTRY(never_returns),
    RUNNER_ENTRY(passes),
});

// Two tests hang, one after the other; with three threads a third is still within its limit when
// the first is given up on.
constexpr auto kTwoHung = runner::test_table({
    RUNNER_ENTRY(never_returns),
    RUNNER_ENTRY(sleeps_forever).time_limit(2),
    RUNNER_ENTRY(sleeps_forever).named("within_its_limit").time_limit(60),
});

constexpr auto kSpins = runner::test_table({
    RUNNER_ENTRY(passes),
    RUNNER_ENTRY(spins_forever),
});

constexpr auto kRetry = runner::test_table({RUNNER_ENTRY(slow_on_first_attempt)});

constexpr auto kInterrupted = runner::test_table({
    RUNNER_ENTRY(passes),
    RUNNER_ENTRY(waits_for_a_tool),
    RUNNER_ENTRY(passes).named("yet_to_run"),
});

constexpr auto kNaps = runner::test_table({RUNNER_ENTRY(naps)});

// Every kind of result in one run, for a run with retries and a time limit.
constexpr auto kReports = runner::test_table({
    RUNNER_ENTRY(fails_every_attempt),
    RUNNER_ENTRY(fails_first_attempt),
    RUNNER_ENTRY(passes),
    RUNNER_ENTRY(passes).named("passes_ignored").ignored(),
    RUNNER_ENTRY(passes).named("passes_ignored_for_a_reason").ignored("needs a network"),
    RUNNER_ENTRY(skips),
    RUNNER_ENTRY(skips_after_failing),
    RUNNER_ENTRY(slow_on_first_attempt),
    RUNNER_ENTRY(writes_odd_text).retries(0),
});

// The tables: limits (the default), hung, two_hung, spins, retry, interrupted, reports, and
// crowded: a test that never returns, then 100 short tests whose completions keep arriving while
// its time runs out.
std::vector<runner::TestDescriptor> table(const std::string& name) {
    if (name == "crowded") {
        std::vector<runner::TestDescriptor> tests = runner::describe(kHung);
        tests.resize(1);
        const runner::TestDescriptor nap = runner::describe(kNaps).front();
        for (int i = 0; i < 100; ++i) {
            tests.push_back(nap);
            tests.back().name = "then_naps_" + std::to_string(100 + i).substr(1);
        }
        return tests;
    }
    const std::map<std::string, std::span<const runner::TestEntry>> tables = {
        {"hung", kHung},   {"two_hung", kTwoHung},        {"spins", kSpins},
        {"retry", kRetry}, {"interrupted", kInterrupted}, {"reports", kReports},
    };
    const auto found = tables.find(name);
    return runner::describe(found != tables.end() ? found->second : kLimits);
}

}  // namespace

int main(int argc, char** argv) {
    const char* choice = std::getenv("LIMIT_TABLE");
    runner::test_main(argc, argv, table(choice != nullptr ? choice : "limits"));
    return 0;
}
