#include "child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace hook_chain {
namespace {

// As in the suite itself: a write to a child that closed its input must come back as an error.
const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

Command shell(const std::string& script) {
    return Command{"/bin/sh", {"-c", script}, {}};
}

TEST(RunToEnd, CollectsOutputStreamsAndExitCode) {
    struct Case {
        const char* script;
        std::string out;
        std::string err;
        int exit_code;
    };
    const Case cases[] = {
        {"true", "", "", 0},
        {"exit 3", "", "", 3},
        {"printf 'out\\n'; printf 'err' >&2; exit 1", "out\n", "err", 1},
        {"printf '\\377\\000raw'", std::string("\xff\0raw", 5), "", 0},
        {"kill -KILL $$", "", "", -1},
        {"printf partial; kill -TERM $$", "partial", "", -1},
    };
    for (const Case& c : cases) {
        ProcessOutput output = run_to_end(shell(c.script), "");
        EXPECT_EQ(output.stdout_bytes, c.out) << c.script;
        EXPECT_EQ(output.stderr_bytes, c.err) << c.script;
        EXPECT_EQ(output.exit_code, c.exit_code) << c.script;
    }
}

TEST(RunToEnd, GivesTheChildExactlyTheInputThenEndOfFile) {
    std::string input = "{\"session_id\":\"x\"}";
    // `cat` ends only at end of file, so its output proves both the bytes and the end.
    EXPECT_EQ(run_to_end(shell("cat"), input).stdout_bytes, input);
    EXPECT_EQ(run_to_end(shell("cat; echo end"), "").stdout_bytes, "end\n");
}

TEST(RunToEnd, ReadsBothStreamsAtOnceSoNeitherPipeStallsTheChild) {
    // Far more than a pipe holds, on both streams, interleaved: a reader that drains one stream
    // to its end before the other would wait forever.
    ProcessOutput output = run_to_end(shell("i=0; while [ $i -lt 64 ]; do head -c 16384 /dev/zero; "
                                            "head -c 16384 /dev/zero >&2; i=$((i + 1)); done"),
                                      "");
    EXPECT_EQ(output.stdout_bytes.size(), 64u * 16384u);
    EXPECT_EQ(output.stderr_bytes.size(), 64u * 16384u);
    EXPECT_EQ(output.exit_code, 0);
}

TEST(RunToEnd, PassesTheEnvironmentWithAdditionsLastAndReplacingOldValues) {
    ASSERT_NE(getenv("HOME"), nullptr);
    ASSERT_NE(getenv("PATH"), nullptr);
    // `env` itself, not through a shell, which would reorder the environment.
    Command command{"/usr/bin/env", {}, {}};
    command.env = {{"HOME", "/sandbox"}, {"QEL_EXTRA", "a=b c"}, {"HOME", "/sandbox-2"}};
    std::istringstream lines(run_to_end(command, "").stdout_bytes);
    std::vector<std::string> env;
    for (std::string line; std::getline(lines, line);) {
        env.push_back(line);
    }
    // The old HOME is gone; everything else of this process passes unchanged.
    EXPECT_EQ(std::count(env.begin(), env.end(), "HOME=" + std::string(getenv("HOME"))), 0);
    EXPECT_EQ(std::count(env.begin(), env.end(), "PATH=" + std::string(getenv("PATH"))), 1);
    ASSERT_GE(env.size(), 3u);
    // `env` prints its environment in order: the additions come last, in the command's order.
    EXPECT_EQ(std::vector<std::string>(env.end() - 3, env.end()),
              (std::vector<std::string>{"HOME=/sandbox", "QEL_EXTRA=a=b c", "HOME=/sandbox-2"}));
}

TEST(ChildProcess, StartsTheChildWithSigpipeAtItsDefaultAndNothingBlocked) {
    // This thread blocks a signal; the child must not inherit that.
    sigset_t block_usr1;
    sigemptyset(&block_usr1);
    sigaddset(&block_usr1, SIGUSR1);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &block_usr1, &old);
    std::istringstream status(
        run_to_end(shell("grep -E '^Sig(Ign|Blk):' /proc/self/status"), "").stdout_bytes);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    std::string blocked_label, blocked, ignored_label, ignored;
    status >> blocked_label >> blocked >> ignored_label >> ignored;
    ASSERT_EQ(blocked_label, "SigBlk:");
    ASSERT_EQ(ignored_label, "SigIgn:");
    // Bit n - 1 of each mask stands for signal n.
    EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
    EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u);
}

TEST(ChildProcess, WritingToAChildThatClosedItsInputIsAnError) {
    ChildProcess child = ChildProcess::start(shell("exec 0<&-; sleep 5"));
    // Wait until the child has really let go of its input.
    std::string input_link = "/proc/" + std::to_string(child.pid()) + "/fd/0";
    while (access(input_link.c_str(), F_OK) == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    try {
        child.write_input("{\"session_id\":\"x\"}");
        ADD_FAILURE() << "the write succeeded";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EPIPE);
    }
    // The child is killed and reaped when its handle goes; this process lives on.
}

TEST(RunToEnd, NamesTheStageThatFailed) {
    try {
        run_to_end(Command{"/nonexistent/zib", {}, {}}, "");
        ADD_FAILURE() << "a missing program started";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.stage(), ProcessStage::start);
        EXPECT_EQ(error.code().message(), "No such file or directory");
    }
    try {
        // The program is never looked up on the search path.
        run_to_end(Command{"sh", {"-c", "true"}, {}}, "");
        ADD_FAILURE() << "a bare program name was looked up";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.stage(), ProcessStage::start);
    }
}

TEST(ChildProcess, ChildrenSpawnedFromManyThreadsHoldOnlyTheirOwnStreams) {
    // Each child shell has `ls` list the shell's open descriptors. A pipe end of another thread's
    // child that leaked into it would show up here (and would keep that other child's reader from
    // its end of file). The children do not read their input: with a leak, each would wait for an
    // end of file that another one holds back, and the test would hang instead of failing.
    const int threads = 8;
    const int children_per_thread = 12;
    std::vector<std::string> listings(threads * children_per_thread);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < children_per_thread; ++i) {
                listings[t * children_per_thread + i] =
                    run_to_end(shell("ls /proc/$$/fd"), "").stdout_bytes;
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (const std::string& listing : listings) {
        EXPECT_EQ(listing, "0\n1\n2\n");
    }
}

}  // namespace
}  // namespace hook_chain
