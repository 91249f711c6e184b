// The block a stopped test's output gets for its processes, and that it gets one only once, taken
// before its children are signalled.
#include "job/stopped_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "process/child_process.h"
#include "process/live_children.h"

namespace runner {
namespace {

using namespace std::chrono_literals;

TEST(StoppedProcessesText, IsEmptyForATestRunningNoChild) {
    EXPECT_EQ(stopped_processes_text(""), "");
    EXPECT_EQ(stopped_processes_text("  pid 1: x\n"),
              "\nprocesses of the test as it was stopped, before any was signalled:\n"
              "  pid 1: x\n");
}

TEST(AskChildrenToEnd, NotesTheProcessesOnceBeforeTheyAreSignalled) {
    ::signal(SIGPIPE, SIG_IGN);
    constexpr std::uint64_t kTag = 9001;
    auto running = std::async(std::launch::async, [] {
        process::set_thread_child_tag(kTag);
        process::Command command;
        command.program = "/bin/sh";
        command.args = {"-c", "trap '' TERM; exec sleep 60"};
        return process::run_to_end(command, "");
    });
    while (process::describe_children_tagged(kTag).find(": sleep 60\n") == std::string::npos) {
        std::this_thread::sleep_for(10ms);
    }
    CaptureBuffer output;
    ask_children_to_end(kTag, &output);
    const std::string first = output.take();
    EXPECT_NE(first.find("\nprocesses of the test as it was stopped, before any was signalled:\n"
                         "  pid "),
              std::string::npos)
        << first;
    // The tool ignores SIGTERM and must be killed: the kill adds no second report.
    kill_children(kTag, &output);
    EXPECT_EQ(running.get().signal, SIGKILL);
    EXPECT_EQ(output.take(), first);
}

}  // namespace
}  // namespace runner
