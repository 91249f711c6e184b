// A test executable whose tests crash their process in every way a test can: a null pointer, an
// abort, a double free, a stack overflow, an exception out of a noexcept function. CRASH_TABLE
// picks the table (see table() below). With CRASH_BESIDE set, each crashing test waits until the
// slow test of its group (what its name says before the first '_') has started, so that a run on
// two threads always has a test running beside the crash; CRASH_DIR, when set, is where a test
// notes its tool's pid and makes the directory it must not leave behind. The test functions stand
// first so that the line numbers stay put.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "process/child_process.h"
#include "runner/assertions.h"
#include "runner/attempt.h"
#include "runner/crash_cleanup.h"
#include "runner/test_main.h"
#include "runner/test_table.h"

#define CRASH_TEST(name) RUNNER_DEFINE_TEST(CRASH_TEST, name)

namespace {

using namespace std::chrono_literals;

std::atomic<int> g_at_the_crash{0};

// The groups (what a test's name says before its first '_') whose slow test has started.
std::mutex g_mutex;
std::set<std::string> g_sleeping_groups;

// The calling test's group, from its thread's name, which the runner sets to the test's name.
std::string my_group() {
    char name[32] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    const std::string text = name;
    return text.substr(0, text.find('_'));
}

// With CRASH_BESIDE: waits until the slow test of this test's group has started.
void wait_for_a_test_beside() {
    if (std::getenv("CRASH_BESIDE") == nullptr) {
        return;
    }
    const std::string group = my_group();
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < give_up) {
        {
            std::lock_guard lock(g_mutex);
            if (g_sleeping_groups.count(group) != 0) {
                return;
            }
        }
        std::this_thread::sleep_for(1ms);
    }
}

[[gnu::noinline]] void write_through(volatile int* pointer) {
    *pointer = 1;
}

[[gnu::noinline]] int recurse(int depth) {
    if (depth < 0) {
        return 0;  // never: it recurses until the stack runs out
    }
    volatile char room[4096];
    room[0] = static_cast<char>(depth);
    return recurse(depth + 1) + room[0];
}

[[gnu::noinline]] void throw_error() {
    throw std::runtime_error("out of a noexcept function");
}

void throw_out_of() noexcept {
    throw_error();
}

CRASH_TEST(passes) {}

CRASH_TEST(sleeps) {
    {
        std::lock_guard lock(g_mutex);
        g_sleeping_groups.insert(my_group());
    }
    std::cout << "sleeping for 0.3 s\n";
    std::this_thread::sleep_for(300ms);
}

CRASH_TEST(segfaults) {
    wait_for_a_test_beside();
    std::cout << "writing through a null pointer\n" << std::flush;
    write_through(nullptr);
}

CRASH_TEST(aborts) {
    wait_for_a_test_beside();
    std::cout << "calling abort()\n";
    std::abort();
}

CRASH_TEST(frees_twice) {
    wait_for_a_test_beside();
    std::cout << "freeing a block twice\n";
    void* volatile block = std::malloc(64);
    std::free(block);
    std::free(block);
    std::cout << "the allocator did not notice\n";
    std::abort();
}

CRASH_TEST(overflows_its_stack) {
    wait_for_a_test_beside();
    std::cout << "recursing without end\n";
    std::cout << recurse(0) << "\n";
}

CRASH_TEST(terminates) {
    wait_for_a_test_beside();
    std::cout << "throwing out of a noexcept function\n";
    throw_out_of();
}

// Crashes on its first attempt only.
CRASH_TEST(crashes_on_first_attempt) {
    std::cout << "attempt " << runner::current_attempt() << "\n";
    if (runner::current_attempt() == 1) {
        write_through(nullptr);
    }
}

// Two of these crash together: each waits for the other to be about to crash.
CRASH_TEST(crashes_with_another) {
    std::cout << "waiting for the other test\n";
    g_at_the_crash.fetch_add(1);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (g_at_the_crash.load() < 2 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    write_through(nullptr);
}

// Hangs; only its time limit ends it.
CRASH_TEST(hangs) {
    std::cout << "sleeping until stopped\n";
    for (;;) {
        std::this_thread::sleep_for(1h);
    }
}

// Crashes once the test beside it is past its time limit of 1 s.
CRASH_TEST(crashes_late) {
    std::this_thread::sleep_for(1500ms);
    std::cout << "crashing at 1.5 s\n" << std::flush;
    write_through(nullptr);
}

// Makes a directory and starts a tool, both noted in CRASH_DIR, then crashes: neither may outlive
// the run.
CRASH_TEST(crashes_holding_a_tool) {
    const char* dir = std::getenv("CRASH_DIR");
    const std::string base = dir != nullptr ? dir : "/tmp";
    std::string made = base + "/home.XXXXXX";
    if (::mkdtemp(made.data()) != nullptr) {
        runner::remove_if_the_test_crashes(made);
        std::ofstream(made + "/file") << "left by a test\n";
    }
    process::Command command;
    command.program = "/bin/sh";
    command.args = {"-c", "echo $$ >> '" + base + "/pids'; exec sleep 60"};
    command.own_process_group = true;
    process::ChildProcess tool = process::ChildProcess::start(command);
    std::cout << "started a tool; crashing\n" << std::flush;
    std::this_thread::sleep_for(200ms);
    write_through(nullptr);
}

// Runs this executable again, as a test of its own may run another test executable, with the
// passing table: it must run its tests itself, not take itself for a worker.
CRASH_TEST(runs_a_test_executable) {
    process::Command command;
    command.program = "/proc/self/exe";
    command.env = {{"CRASH_TABLE", "nested"}};
    const process::ProcessOutput run = process::run_to_end(command, "", 60s);
    std::cout << run.stdout_bytes << run.stderr_bytes;
    if (run.exit_code != 0 || run.stdout_bytes.find("test passes ... ok") == std::string::npos) {
        runner::fail("the test executable it ran ended with " +
                     (run.signal != 0 ? "signal " + std::to_string(run.signal)
                                      : "status " + std::to_string(run.exit_code)));
    }
}

// Ends its process in one of the ways no crash handler sees, after a moment in which the tests
// beside it have started.
CRASH_TEST(calls_exit) {
    std::this_thread::sleep_for(50ms);
    std::cout << "calling exit(3)\n" << std::flush;
    std::exit(3);
}

CRASH_TEST(calls_underscore_exit) {
    std::this_thread::sleep_for(50ms);
    std::cout << "calling _exit(4)\n" << std::flush;
    ::_exit(4);
}

CRASH_TEST(calls_quick_exit) {
    std::this_thread::sleep_for(50ms);
    std::cout << "calling quick_exit(5)\n" << std::flush;
    std::quick_exit(5);
}

CRASH_TEST(raises_sigkill) {
    std::this_thread::sleep_for(50ms);
    std::cout << "raising SIGKILL\n" << std::flush;
    ::raise(SIGKILL);
}

CRASH_TEST(passes_after_a_moment) {
    std::this_thread::sleep_for(100ms);
}

// Crashes on every attempt.
CRASH_TEST(always_crashes) {
    wait_for_a_test_beside();
    std::cout << "attempt " << runner::current_attempt() << "\n" << std::flush;
    write_through(nullptr);
}

// Signals its own process group, as a careless clean-up does.
CRASH_TEST(kills_its_group) {
    std::cout << "kill(0, SIGKILL)\n" << std::flush;
    ::kill(0, SIGKILL);
}

// What a test may do to the descriptors of its process: close the worker's event pipe (4), put
// something else in its place, or close every descriptor from 3 as a helper that makes itself a
// daemon does.
CRASH_TEST(closes_fd4) {
    std::cout << "closing descriptor 4\n" << std::flush;
    ::close(4);
}

CRASH_TEST(dups_over_fd4) {
    std::cout << "putting /dev/null in place of descriptor 4\n" << std::flush;
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 4);
    ::close(null);
}

CRASH_TEST(closes_from_3) {
    std::cout << "closing every descriptor from 3\n" << std::flush;
    ::close_range(3, ~0U, 0);
}

// Forks a child that holds every descriptor of its process and lives on (it is killed with the
// run's leftovers), then crashes.
CRASH_TEST(forks_then_segfaults) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    std::cout << "forked a child; crashing\n" << std::flush;
    write_through(nullptr);
}

// Leaves a grandchild behind: its child forks it and exits, so nothing ties it to the test but
// the run that adopts it.
CRASH_TEST(leaves_a_grandchild) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::fork() == 0) {
            ::pause();
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    std::cout << "left a grandchild\n";
}

// Segfaults two calls deep in functions of its own, none of them a tail call, so that the stack of
// the crash names each with its line.
// Null, read at run time: a constant would let the compiler fold the crash into the callers.
const volatile int* volatile g_no_header = nullptr;

[[gnu::noinline]] int read_through(const volatile int* pointer) {
    const int value = *pointer;
    asm volatile("");
    return value + 1;
}

[[gnu::noinline]] int parse_header(const volatile int* header) {
    const int length = read_through(header);
    asm volatile("");
    return length * 2;
}

CRASH_TEST(segfaults_in_its_own_function) {
    std::cout << "parsing a header that is not there\n" << std::flush;
    const int length = parse_header(g_no_header);
    std::cout << "length " << length << "\n";
}

// Writes one byte past a heap block: nothing crashes, but a memory checker (valgrind) reports it.
CRASH_TEST(overflows_a_heap_block) {
    // A volatile write, which the compiler may not drop as dead before the free.
    volatile char* block = static_cast<volatile char*>(std::malloc(16));
    const volatile std::size_t past_the_end = 16;
    block[past_the_end] = 'x';
    std::free(const_cast<char*>(block));
}

}  // namespace

namespace {

// Each crash with a passing test before it and a slow test after it: on two threads the crash
// comes while the slow test runs, which is run again.
constexpr auto kCrashes = runner::test_table({
    RUNNER_ENTRY(passes).named("abort_1_passes"),
    RUNNER_ENTRY(aborts).named("abort_2_crashes"),
    RUNNER_ENTRY(sleeps).named("abort_3_sleeps"),
    RUNNER_ENTRY(passes).named("free_1_passes"),
    RUNNER_ENTRY(frees_twice).named("free_2_crashes"),
    RUNNER_ENTRY(sleeps).named("free_3_sleeps"),
    RUNNER_ENTRY(passes).named("segv_1_passes"),
    RUNNER_ENTRY(segfaults).named("segv_2_crashes"),
    RUNNER_ENTRY(sleeps).named("segv_3_sleeps"),
    RUNNER_ENTRY(passes).named("stack_1_passes"),
    RUNNER_ENTRY(overflows_its_stack).named("stack_2_crashes"),
    RUNNER_ENTRY(sleeps).named("stack_3_sleeps"),
    RUNNER_ENTRY(passes).named("terminate_1_passes"),
    RUNNER_ENTRY(terminates).named("terminate_2_crashes"),
    RUNNER_ENTRY(sleeps).named("terminate_3_sleeps"),
});

// The probe: a crash between two passing tests.
constexpr auto kProbe = runner::test_table({
    RUNNER_ENTRY(passes).named("a_passes"),
    RUNNER_ENTRY(segfaults).named("b_segfaults"),
    RUNNER_ENTRY(passes).named("c_passes"),
});

constexpr auto kRetry = runner::test_table({
    RUNNER_ENTRY(crashes_on_first_attempt),
    RUNNER_ENTRY(passes),
});

constexpr auto kTogether = runner::test_table({
    RUNNER_ENTRY(crashes_with_another).named("crashes_first"),
    RUNNER_ENTRY(crashes_with_another).named("crashes_second"),
    RUNNER_ENTRY(passes),
});

constexpr auto kHang = runner::test_table({
    RUNNER_ENTRY(crashes_late).time_limit(10),
    RUNNER_ENTRY(hangs),
    RUNNER_ENTRY(passes),
});

constexpr auto kTool = runner::test_table({
    RUNNER_ENTRY(crashes_holding_a_tool),
    RUNNER_ENTRY(sleeps),
});

// Eight tests that end their process among thirteen that pass: the same eight fail whatever the
// thread count.
constexpr auto kBlame = runner::test_table({
    RUNNER_ENTRY(passes_after_a_moment).named("t01_passes"),
    RUNNER_ENTRY(calls_exit).named("t02_calls_exit"),
    RUNNER_ENTRY(passes_after_a_moment).named("t03_passes"),
    RUNNER_ENTRY(calls_underscore_exit).named("t04_calls_underscore_exit"),
    RUNNER_ENTRY(passes_after_a_moment).named("t05_passes"),
    RUNNER_ENTRY(calls_quick_exit).named("t06_calls_quick_exit"),
    RUNNER_ENTRY(passes_after_a_moment).named("t07_passes"),
    RUNNER_ENTRY(raises_sigkill).named("t08_raises_sigkill"),
    RUNNER_ENTRY(passes_after_a_moment).named("t09_passes"),
    RUNNER_ENTRY(passes_after_a_moment).named("t10_passes"),
    RUNNER_ENTRY(calls_exit).named("t11_calls_exit"),
    RUNNER_ENTRY(passes_after_a_moment).named("t12_passes"),
    RUNNER_ENTRY(calls_underscore_exit).named("t13_calls_underscore_exit"),
    RUNNER_ENTRY(passes_after_a_moment).named("t14_passes"),
    RUNNER_ENTRY(calls_quick_exit).named("t15_calls_quick_exit"),
    RUNNER_ENTRY(passes_after_a_moment).named("t16_passes"),
    RUNNER_ENTRY(raises_sigkill).named("t17_raises_sigkill"),
    RUNNER_ENTRY(passes_after_a_moment).named("t18_passes"),
    RUNNER_ENTRY(passes_after_a_moment).named("t19_passes"),
    RUNNER_ENTRY(passes_after_a_moment).named("t20_passes"),
    RUNNER_ENTRY(passes_after_a_moment).named("t21_passes"),
});

// A test that crashes on every attempt beside one that passes: with retries, only the first
// uses its attempts.
constexpr auto kAlwaysCrashes = runner::test_table({
    RUNNER_ENTRY(always_crashes).named("always_crashes"),
    RUNNER_ENTRY(sleeps).named("always_sleeps"),
});

constexpr auto kGroupKill = runner::test_table({
    RUNNER_ENTRY(passes).named("a_passes"),
    RUNNER_ENTRY(kills_its_group).named("b_kills_its_group"),
    RUNNER_ENTRY(passes).named("c_passes"),
});

constexpr auto kDescriptors = runner::test_table({
    RUNNER_ENTRY(passes_after_a_moment).named("a_passes"),
    RUNNER_ENTRY(closes_fd4).named("b_closes_fd4"),
    RUNNER_ENTRY(passes_after_a_moment).named("c_passes"),
    RUNNER_ENTRY(dups_over_fd4).named("d_dups_over_fd4"),
    RUNNER_ENTRY(passes_after_a_moment).named("e_passes"),
    RUNNER_ENTRY(closes_from_3).named("f_closes_from_3"),
    RUNNER_ENTRY(passes_after_a_moment).named("g_passes"),
});

constexpr auto kLeftovers = runner::test_table({RUNNER_ENTRY(leaves_a_grandchild)});

// A heap error for a memory checker to find, beside a passing test.
constexpr auto kHeap = runner::test_table({
    RUNNER_ENTRY(passes).named("a_passes"),
    RUNNER_ENTRY(overflows_a_heap_block).named("b_overflows_a_heap_block"),
});

// A crash deep in the test's own functions, whose stack the report shows.
constexpr auto kDeep = runner::test_table({
    RUNNER_ENTRY(passes).named("a_passes"),
    RUNNER_ENTRY(segfaults_in_its_own_function).named("b_segfaults_deep"),
});

constexpr auto kFork = runner::test_table({
    RUNNER_ENTRY(passes).named("a_passes"),
    RUNNER_ENTRY(forks_then_segfaults).named("b_forks_then_segfaults"),
    RUNNER_ENTRY(passes).named("c_passes"),
});

// A test that runs a test executable, and the one test that executable runs.
constexpr auto kRunsAnother = runner::test_table({RUNNER_ENTRY(runs_a_test_executable)});
constexpr auto kNested = runner::test_table({RUNNER_ENTRY(passes)});

// The tables: crashes (the default), probe, retry, together, hang, tool, runs_another, nested,
// blame, always_crashes, group_kill, descriptors, fork, leftovers, deep, heap.
std::vector<runner::TestDescriptor> table(const std::string& name) {
    const std::map<std::string, std::span<const runner::TestEntry>> tables = {
        {"probe", kProbe},
        {"retry", kRetry},
        {"together", kTogether},
        {"hang", kHang},
        {"tool", kTool},
        {"runs_another", kRunsAnother},
        {"nested", kNested},
        {"blame", kBlame},
        {"always_crashes", kAlwaysCrashes},
        {"group_kill", kGroupKill},
        {"descriptors", kDescriptors},
        {"fork", kFork},
        {"leftovers", kLeftovers},
        {"deep", kDeep},
        {"heap", kHeap},
    };
    const auto found = tables.find(name);
    return runner::describe(found != tables.end() ? found->second : kCrashes);
}

}  // namespace

int main(int argc, char** argv) {
    const char* choice = std::getenv("CRASH_TABLE");
    runner::test_main(argc, argv, table(choice != nullptr ? choice : "crashes"));
    return 0;
}
