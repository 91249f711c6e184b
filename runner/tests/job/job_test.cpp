// What a test leaves behind in processes, and what it may still start once it has been stopped:
// the test's thread kills its leftovers as it ends, and a test stopped at its time limit gets its
// next call of a tool refused at once, so that it returns within the drain, in this process as in
// a worker (both run a test through execute_test on its thread).
#include "job/job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "process/child_process.h"
#include "run/run.h"
#include "runner/assertions.h"

namespace {

using namespace std::chrono_literals;
using runner::TestDescriptor;

// Tags no other test of this executable uses.
constexpr std::uint64_t kTag = 0x7e57'0000'0000'0001;

TestDescriptor named(std::string name, std::function<void()> run) {
    TestDescriptor test;
    test.name = std::move(name);
    test.run = std::move(run);
    return test;
}

// Running, rather than gone or a zombie.
bool runs(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    const std::size_t end_of_name = text.rfind(')');
    return end_of_name != std::string::npos && text.compare(end_of_name, 3, ") Z") != 0;
}

// A killed process takes a moment to be gone: still running 10 s on, it was not killed.
bool ends_soon(pid_t pid) {
    for (int round = 0; round < 2000 && runs(pid); ++round) {
        std::this_thread::sleep_for(5ms);
    }
    return !runs(pid);
}

// A child forked without exec, as a test may fork one, that waits to be killed. It lets go of
// the standard streams, so that one left behind by a failure here keeps no reader of this
// executable's output waiting, and ends itself a minute later.
pid_t fork_sleeper() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
            ::close(fd);
        }
        ::alarm(60);
        for (;;) {
            ::pause();
        }
    }
    return pid;
}

// Runs `body` as the test of a job on a thread of its own, as the run loop and the worker do,
// and returns the completion.
runner::TestCompletion execute_on_a_thread(std::function<void()> body, std::uint64_t tag,
                                           const std::function<void()>& before = {}) {
    auto queue = std::make_shared<runner::CompletionQueue>();
    runner::TestJob job;
    job.test = named("forks", std::move(body));
    job.queue = queue;
    job.child_tag = tag;
    std::thread thread([&] {
        if (before) {
            before();
        }
        runner::execute_test(job);
    });
    thread.join();
    return queue->pop();
}

// However the test ends, a process it forked itself (no exec, not through the process layer,
// so it carries no tag) is killed and reaped with it, and its descendants with it; a child its
// thread had before the test is not the test's.
TEST(TestJob, KillsAndReapsWhatTheTestForkedAsItEnds) {
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case c : {Case{"returns", false}, Case{"fails", true}}) {
        std::atomic<pid_t> forked{0};
        std::atomic<pid_t> grandchild{0};
        std::atomic<pid_t> earlier{0};
        const runner::TestCompletion completion = execute_on_a_thread(
            [&] {
                forked = fork_sleeper();
                int pipe_ends[2];
                ASSERT_EQ(::pipe(pipe_ends), 0);
                // A child that forked a sleeper of its own and waits: both are the test's.
                const pid_t parent = ::fork();
                if (parent == 0) {
                    ::alarm(60);
                    const pid_t pid = fork_sleeper();
                    (void)!::write(pipe_ends[1], &pid, sizeof pid);
                    for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
                        ::close(fd);
                    }
                    for (;;) {
                        ::pause();
                    }
                }
                pid_t pid = 0;
                (void)!::read(pipe_ends[0], &pid, sizeof pid);
                ::close(pipe_ends[0]);
                ::close(pipe_ends[1]);
                grandchild = pid;
                if (c.fails) {
                    runner::fail("failed with its processes running");
                }
            },
            kTag, [&] { earlier = fork_sleeper(); });
        EXPECT_EQ(std::holds_alternative<runner::outcome::Passed>(completion.outcome), !c.fails)
            << c.name;
        ASSERT_GT(forked.load(), 0) << c.name;
        ASSERT_GT(grandchild.load(), 0) << c.name;
        EXPECT_TRUE(ends_soon(grandchild)) << c.name << ": the forked child's own child still runs";
        errno = 0;
        EXPECT_EQ(::waitpid(forked, nullptr, WNOHANG), -1)
            << c.name << ": the forked child was not reaped";
        EXPECT_EQ(errno, ECHILD) << c.name;
        EXPECT_TRUE(runs(earlier)) << c.name << ": a child from before the test was killed";
        ::kill(earlier, SIGKILL);
        ::waitpid(earlier, nullptr, 0);
    }
}

// A test whose tool ignores SIGTERM, stopped at its limit, gets that call killed when the grace
// is over and goes on to call the tool again: that call is refused at once with the reason, so
// the test returns during the drain with its time limit as its failure, rather than being given
// up on as hung with its second call still running.
TEST(TestJob, ATestStoppedAtItsLimitStartsNoMoreCalls) {
    struct Calls {
        std::mutex mutex;
        int first_signal = 0;
        std::string second;
    };
    auto calls = std::make_shared<Calls>();
    process::Command stubborn;
    stubborn.program = "/bin/sh";
    stubborn.args = {"-c", "trap '' TERM; exec sleep 60"};
    TestDescriptor test = named("calls_twice", [calls, stubborn] {
        const process::ProcessOutput first = process::run_to_end(stubborn, "", 30s);
        std::string second;
        try {
            process::run_to_end(stubborn, "", 30s);
            second = "ran";
        } catch (const process::ProcessError& error) {
            if (error.stage() == process::ProcessStage::start &&
                error.code() == std::errc::operation_canceled) {
                second = error.code().message();
            } else {
                second = std::string("failed otherwise: ") + error.what();
            }
        }
        std::lock_guard lock(calls->mutex);
        calls->first_signal = first.signal;
        calls->second = second;
    });

    class Completions final : public runner::ReportFormat {
      public:
        std::vector<runner::TestCompletion> finished;
        void run_started(std::size_t, std::optional<std::uint64_t>) override {}
        void test_started(const TestDescriptor&) override {}
        void test_finished(const runner::TestCompletion& completion,
                           const runner::RunTally&) override {
            finished.push_back(completion);
        }
        void run_finished(const runner::RunTally&) override {}
    } format;
    runner::RunSettings settings;
    settings.options.test_time_limit.limit = 300ms;
    settings.options.test_time_limit.grace = 300ms;
    const runner::RunResult result = runner::run_tests({test}, 0, std::nullopt, format, settings);
    EXPECT_FALSE(result.abandoned_threads) << "the test was given up on as hung";
    ASSERT_EQ(format.finished.size(), 1u);
    const auto* failed =
        std::get_if<runner::outcome::FailedWithMessage>(&format.finished[0].outcome);
    ASSERT_NE(failed, nullptr);
    EXPECT_NE(failed->message.find("time limit"), std::string::npos) << failed->message;
    std::lock_guard lock(calls->mutex);
    EXPECT_EQ(calls->first_signal, SIGKILL);
    EXPECT_EQ(calls->second, "its test was stopped and starts no more processes");
}

}  // namespace
