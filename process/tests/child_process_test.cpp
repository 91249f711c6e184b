// The process layer against /bin/sh and a few standard tools, which stand in for any child.
#include "process/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "process/live_children.h"
#include "shell_command.h"

namespace process {
namespace {

using namespace std::chrono_literals;

using test_support::shell;

TEST(RunToEnd, CollectsOutputStreamsAndExitCode) {
    struct Case {
        const char* script;
        std::string out;
        std::string err;
        int exit_code;
        int signal;
    };
    const Case cases[] = {
        {"true", "", "", 0, 0},
        {"exit 3", "", "", 3, 0},
        {"printf 'out\\n'; printf 'err' >&2; exit 1", "out\n", "err", 1, 0},
        {"printf '\\377\\000raw'", std::string("\xff\0raw", 5), "", 0, 0},
        {"kill -KILL $$", "", "", -1, SIGKILL},
        {"printf partial; kill -TERM $$", "partial", "", -1, SIGTERM},
    };
    for (const Case& c : cases) {
        ProcessOutput output = run_to_end(shell(c.script), "");
        EXPECT_EQ(output.stdout_bytes, c.out) << c.script;
        EXPECT_EQ(output.stderr_bytes, c.err) << c.script;
        EXPECT_EQ(output.exit_code, c.exit_code) << c.script;
        EXPECT_EQ(output.signal, c.signal) << c.script;
        EXPECT_FALSE(output.timed_out) << c.script;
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
    Command command;
    command.program = "/usr/bin/env";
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

// A tagged thread's child carries the tag first, in an exact environment too, and a tag it would
// inherit from whoever started this process gives way to it; an untagged thread adds none.
TEST(RunToEnd, MarksTheChildrenOfATaggedThreadWithTheTag) {
    const std::string own = "PROCESS_CHILD_TAG=" + std::to_string(getpid()) + ".7";
    ASSERT_EQ(setenv("PROCESS_CHILD_TAG", "1.1", 1), 0);
    const auto environment_of = [](std::uint64_t tag, bool inherit) {
        return std::async(std::launch::async,
                          [=] {
                              set_thread_child_tag(tag);
                              Command command;
                              command.program = "/usr/bin/env";
                              command.inherit_environment = inherit;
                              command.env = {{"HOME", "/sandbox"}};
                              return run_to_end(command, "").stdout_bytes;
                          })
            .get();
    };
    EXPECT_EQ(environment_of(7, false), own + "\nHOME=/sandbox\n");
    const std::string inherited = environment_of(7, true);
    EXPECT_EQ(inherited.rfind(own + "\n", 0), 0u) << inherited;
    EXPECT_EQ(inherited.find("PROCESS_CHILD_TAG=1.1"), std::string::npos) << inherited;
    EXPECT_EQ(environment_of(0, false), "HOME=/sandbox\n");
    EXPECT_NE(environment_of(0, true).find("PROCESS_CHILD_TAG=1.1\n"), std::string::npos);
    unsetenv("PROCESS_CHILD_TAG");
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
    } catch (const InputWriteError& error) {
        EXPECT_EQ(error.code().value(), EPIPE);
    }
    // The child is killed and reaped when its handle goes; this process lives on.
}

TEST(RunToEnd, NamesTheStageThatFailed) {
    try {
        Command missing;
        missing.program = "/nonexistent/zib";
        run_to_end(missing, "");
        ADD_FAILURE() << "a missing program started";
    } catch (const ProcessError& error) {
        EXPECT_EQ(error.stage(), ProcessStage::start);
        EXPECT_EQ(error.code().message(), "No such file or directory");
    }
    try {
        // The program is never looked up on the search path.
        Command bare = shell("true");
        bare.program = "sh";
        run_to_end(bare, "");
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

// What a file holds, for outputs sent to a descriptor.
std::string contents_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScratchFile {
  public:
    ScratchFile() {
        fd_ = UniqueFd(mkostemp(path_, O_CLOEXEC));
        EXPECT_TRUE(fd_) << "mkostemp: " << std::strerror(errno);
    }
    ~ScratchFile() { unlink(path_); }
    int fd() const { return fd_.get(); }
    std::string path() const { return path_; }

  private:
    char path_[32] = "/tmp/process_test.XXXXXX";
    UniqueFd fd_;
};

TEST(Streams, GoToAPipeADescriptorOrNowhere) {
    // The shell lists its own descriptors: a stream that is closed is missing from the list.
    ScratchFile file;
    Command command = shell("printf 'to stdout\n'; ls /proc/$$/fd; printf 'to stderr\n' >&2");
    command.output = Stream::descriptor(file.fd());
    command.error = Stream::pipe();
    ProcessOutput output = run_to_end(command, "");
    EXPECT_EQ(contents_of(file.path()), "to stdout\n0\n1\n2\n");
    EXPECT_EQ(output.stdout_bytes, "");
    EXPECT_EQ(output.stderr_bytes, "to stderr\n");

    // Looked up before anything is written: a redirection would open the stream it redirects.
    command = shell("r=; for fd in 0 1 2; do [ -e /proc/$$/fd/$fd ] && r=$r$fd; done; echo $r >&2");
    command.input = Stream::closed();
    command.output = Stream::closed();
    output = run_to_end(command, "");
    EXPECT_EQ(output.stderr_bytes, "2\n");  // only standard error is open
    EXPECT_EQ(output.exit_code, 0);
}

TEST(Streams, TwoStreamsSwappedArriveEachAtTheOther) {
    // The child's output goes to the write end of a pipe that this test reads as "error", and
    // the other way round: neither copy may overwrite the other in the child.
    int first[2];
    int second[2];
    ASSERT_EQ(pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(second, O_CLOEXEC), 0);
    UniqueFd first_read(first[0]), first_write(first[1]);
    UniqueFd second_read(second[0]), second_write(second[1]);
    Command command = shell("printf out; printf err >&2");
    command.output = Stream::descriptor(first_write.get());
    command.error = Stream::descriptor(second_write.get());
    ASSERT_EQ(run_to_end(command, "").exit_code, 0);
    first_write.reset();
    second_write.reset();
    char buffer[16];
    ssize_t count = read(first_read.get(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "out");
    count = read(second_read.get(), buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))), "err");
}

TEST(Environment, AnExactOneIsAllTheChildGets) {
    Command command;
    command.program = "/usr/bin/env";
    command.inherit_environment = false;
    command.env = {{"QEL_HOME", "/sandbox/.qel"}, {"HOME", "/sandbox"}};
    EXPECT_EQ(run_to_end(command, "").stdout_bytes, "QEL_HOME=/sandbox/.qel\nHOME=/sandbox\n");
}

// Far more input than a pipe holds, going to a child that echoes it as it reads: written before
// the output is read, both pipes would fill and the two processes would wait on each other.
TEST(Input, IsWrittenWhileTheOutputIsRead) {
    std::string input;
    for (int i = 0; input.size() < 4 * 1024 * 1024; ++i) {
        input += std::to_string(i) + "\n";
    }
    ProcessOutput output = run_to_end(shell("cat; cat /dev/null >&2"), input);
    EXPECT_EQ(output.stdout_bytes.size(), input.size());
    EXPECT_TRUE(output.stdout_bytes == input);
    EXPECT_EQ(output.exit_code, 0);
}

// A child that ends without reading its input: more input than a pipe holds makes the broken
// pipe certain, and it must not hide what the child did.
TEST(Input, ABrokenPipeEndsTheWritingAndTheRunGoesOn) {
    struct Case {
        const char* script;
        const char* out;
        const char* err;
    };
    const Case cases[] = {
        {"exec 0<&-; printf gone; printf why >&2; exit 5", "gone", "why"},
        {"head -c 3; printf ' then gone' >&2; exit 5", "xxx", " then gone"},
    };
    const std::string input(1024 * 1024, 'x');
    for (const Case& c : cases) {
        ProcessOutput output = run_to_end(shell(c.script), input);
        EXPECT_EQ(output.stdout_bytes, c.out) << c.script;
        EXPECT_EQ(output.stderr_bytes, c.err) << c.script;
        EXPECT_EQ(output.exit_code, 5) << c.script;
    }
}

TEST(Output, ThatNobodyReadsGivesTheChildABrokenPipe) {
    // With SIGPIPE at its default, as every child has it, the broken pipe ends the child.
    ChildProcess child = ChildProcess::start(shell("sleep 0.1; echo lost; exit 0"));
    child.stop_reading_output();
    ProcessOutput output = child.wait();
    EXPECT_EQ(output.signal, SIGPIPE);
    EXPECT_EQ(output.exit_code, -1);
}

// True once `pid` has ended: gone, or a zombie waiting for whoever adopted it.
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    std::size_t after_name = line.rfind(')');
    return after_name != std::string::npos && line.compare(after_name, 3, ") Z") == 0;
}

bool ends_within(pid_t pid, std::chrono::seconds limit) {
    auto give_up = std::chrono::steady_clock::now() + limit;
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() > give_up) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

TEST(Deadline, KillsTheChildAndAllItStartedAndKeepsTheOutputSoFar) {
    // The background sleep holds both output pipes open: killing the shell alone would leave it
    // running, and a reader waiting for end of file would wait with it.
    ProcessOutput output =
        run_to_end(shell("sleep 60 & echo $!; printf started >&2; wait"), "", 300ms);
    EXPECT_TRUE(output.timed_out);
    EXPECT_EQ(output.exit_code, -1);
    EXPECT_EQ(output.signal, SIGKILL);
    EXPECT_EQ(output.stderr_bytes, "started");
    pid_t grandchild = static_cast<pid_t>(std::atoi(output.stdout_bytes.c_str()));
    ASSERT_GT(grandchild, 0) << output.stdout_bytes;
    EXPECT_TRUE(ends_within(grandchild, 10s)) << "the background sleep still runs";
}

TEST(Deadline, KeepsWhatTheChildWroteBeforeTheKillEvenWhenTheDeadlineHasPassed) {
    // A caller that kills a child on purpose takes what it read for all that the child got out.
    // Here the output waits in the pipe when the wait begins, already past its deadline.
    ChildProcess child = ChildProcess::start(shell("printf 'all of it'; exec sleep 60"));
    std::this_thread::sleep_for(300ms);
    ProcessOutput output = child.wait("", 100ms);
    EXPECT_TRUE(output.timed_out);
    EXPECT_EQ(output.signal, SIGKILL);
    EXPECT_EQ(output.stdout_bytes, "all of it");
}

TEST(Deadline, HoldsForAChildThatClosedItsOutputsOrNeverStopsWriting) {
    const char* scripts[] = {
        "exec >&- 2>&-; sleep 60",
        "while :; do echo chatter; done",
    };
    for (const char* script : scripts) {
        ProcessOutput output = run_to_end(shell(script), "", 200ms);
        EXPECT_TRUE(output.timed_out) << script;
        EXPECT_EQ(output.signal, SIGKILL) << script;
    }
}

TEST(Deadline, LeavesAChildThatEndsInTimeAlone) {
    ProcessOutput output = run_to_end(shell("cat; exit 4"), "fed", 60s);
    EXPECT_FALSE(output.timed_out);
    EXPECT_EQ(output.stdout_bytes, "fed");
    EXPECT_EQ(output.exit_code, 4);
}

// Whoever must describe a child that ran out of time gets one call, with the child still as the
// deadline found it; a child that ends in time costs nothing. Both ways of passing the deadline:
// outputs still open, and outputs closed by a child that goes on.
TEST(Deadline, CallsBeforeKillOnceWhileTheChildStillRuns) {
    struct Case {
        const char* script;
        int calls;
    };
    for (const Case& c :
         {Case{"exec sleep 60", 1}, Case{"exec >&- 2>&-; sleep 60", 1}, Case{"cat; exit 4", 0}}) {
        ChildProcess child = ChildProcess::start(shell(c.script));
        const pid_t pid = child.pid();
        int calls = 0;
        bool ran_at_call = false;
        const ProcessOutput output = child.wait("fed", 300ms, [&] {
            ++calls;
            ran_at_call = !has_ended(pid);
        });
        EXPECT_EQ(calls, c.calls) << c.script;
        EXPECT_EQ(output.timed_out, c.calls == 1) << c.script;
        if (c.calls == 1) {
            EXPECT_TRUE(ran_at_call) << c.script << ": called after the kill";
        }
    }
}

TEST(ChildProcess, AHandleDroppedEarlyKillsTheChildAndAllItStarted) {
    ScratchFile file;
    {
        Command command = shell("sleep 60 & echo $!; wait");
        command.output = Stream::descriptor(file.fd());
        ChildProcess child = ChildProcess::start(command);
        while (contents_of(file.path()).find('\n') == std::string::npos) {
            std::this_thread::sleep_for(1ms);
        }
    }
    pid_t grandchild = static_cast<pid_t>(std::atoi(contents_of(file.path()).c_str()));
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(ends_within(grandchild, 10s)) << "the background sleep still runs";
}

// A process killed outright (SIGKILL, or a crash of its own) runs no clean-up; its children must
// not live on without it, adopted by whoever reaps orphans.
TEST(ChildProcess, DiesWithTheProcessThatStartedItWhenThatIsKilledOutright) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t starter = fork();
    ASSERT_GE(starter, 0);
    if (starter == 0) {
        ChildProcess child = ChildProcess::start(shell("exec sleep 60"));
        const pid_t pid = child.pid();
        [[maybe_unused]] ssize_t written = write(ends[1], &pid, sizeof pid);
        pause();
        _exit(0);
    }
    close(ends[1]);
    pid_t child = -1;
    ASSERT_EQ(read(ends[0], &child, sizeof child), static_cast<ssize_t>(sizeof child));
    close(ends[0]);
    kill(starter, SIGKILL);
    int status = 0;
    waitpid(starter, &status, 0);
    EXPECT_TRUE(ends_within(child, 10s)) << "the child outlived the process that started it";
}

}  // namespace
}  // namespace process
