// What describe_children_tagged() says of real processes caught waiting: for a lock held by a
// sibling, on a pipe nobody reads, in a session of their own, and orphaned with the same home.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <string>
#include <thread>

#include "process/child_process.h"
#include "process/live_children.h"
#include "shell_command.h"

namespace process {
namespace {

using namespace std::chrono_literals;

class Snapshot : public ::testing::Test {
  protected:
    void SetUp() override {
        char scratch[] = "/tmp/process_snapshot_test.XXXXXX";
        ASSERT_NE(mkdtemp(scratch), nullptr);
        home_ = scratch;
    }
    void TearDown() override {
        kill_children_tagged(tag_);
        if (running_.valid()) {
            running_.wait();
        }
        std::filesystem::remove_all(home_);
    }

    // Starts `script` under the sandbox-like home, tagged with this test's tag.
    void start(const std::string& script) {
        Command command = test_support::shell(script);
        command.env = {{"HOME", home_}};
        running_ = std::async(std::launch::async, [this, command] {
            set_thread_child_tag(tag_);
            return run_to_end(command, "");
        });
    }

    // The description once it matches `pattern`: the processes take a moment to reach their
    // waits. The last description when it never does, within 10 s.
    std::string described_when(const std::string& pattern) {
        const std::regex wanted(pattern);
        std::string text;
        for (int round = 0; round < 1000; ++round) {
            text = describe_children_tagged(tag_);
            if (std::regex_search(text, wanted)) {
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        return text;
    }

    inline static std::uint64_t next_tag_ = 7000;
    std::uint64_t tag_ = ++next_tag_;
    std::string home_;
    std::future<ProcessOutput> running_;
};

TEST_F(Snapshot, SaysNothingOfATagWithoutChildren) {
    EXPECT_EQ(describe_children_tagged(tag_), "");
}

TEST_F(Snapshot, NamesTheLockAWaiterWantsAndItsHolder) {
    start(
        "mkdir \"$HOME/perch\"; flock \"$HOME/perch\" sleep 60 & sleep 0.2; "
        "flock -s \"$HOME/perch\" true");
    const std::string text = described_when("waits for");
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(  pid \d+: flock -s ~/perch true\n(    .*\n)*    open:     fd \d+ )"
                         R"(~/perch\n    waits for a read lock on ~/perch held by pid \d+ )"
                         R"(\(flock ~/perch sleep 60\), a process of this test\n)")))
        << text;
    EXPECT_NE(text.find("  ~ is the home they were given: " + home_ + "\n"), std::string::npos)
        << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(state:    sleeping, in \S+\n)"))) << text;
}

TEST_F(Snapshot, NamesTheOtherEndOfAFullPipe) {
    start("yes | sleep 60");
    const std::string text = described_when("blocked writing");
    const std::regex line(R"(  pid (\d+): sleep 60\n)");
    std::smatch sleeper;
    ASSERT_TRUE(std::regex_search(text, sleeper, line)) << text;
    EXPECT_NE(text.find("    blocked writing to a pipe (fd 1), its read end held by pid " +
                        sleeper[1].str() + " (sleep 60)\n"),
              std::string::npos)
        << text;
}

TEST_F(Snapshot, ShowsWhatAProcessNamedItselfOnlyAsEscapes) {
    // A zombie shows its name alone, which is whatever the process wrote to its comm: here an
    // escape sequence, a C1 control, a right-to-left override and an invalid byte. Its parent
    // becomes sleep, which never reaps it, and holds open a directory of a hostile name.
    start(
        "mkdir \"$HOME/$(printf '\\033[41mZ')\"; "
        "(printf '\\033[41mZ]]>\\302\\205\\342\\200\\256\\377' >/proc/self/comm; sleep 0.3; exit "
        "0) & "
        "exec 3<\"$HOME/$(printf '\\033[41mZ')\" sleep 60");
    // Once the shell has become sleep, holding the directory, and its child is a zombie of that
    // name, escaped or not.
    std::string text;
    for (int round = 0; round < 1000; ++round) {
        text = describe_children_tagged(tag_);
        if (text.find(" fd 3 ") != std::string::npos &&
            (text.find("Z]]>\\u0085") != std::string::npos ||
             text.find("Z]]>\u0085") != std::string::npos)) {
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(text.find(": [\\x1b[41mZ]]>\\u0085\\u202e\\xff]\n"), std::string::npos) << text;
    EXPECT_NE(text.find(" fd 3 ~/\\x1b[41mZ\n"), std::string::npos) << text;
    for (const std::string raw : {"\x1b", "\u0085", "\u202e", "\xff"}) {
        EXPECT_EQ(text.find(raw), std::string::npos) << text;
    }
}

TEST_F(Snapshot, ShowsADescendantInASessionOfItsOwnAndAnOrphanWithTheSameHome) {
    adopt_orphaned_descendants();
    // The orphan's parent exits at once, so this process adopts it: only its home ties it to
    // the test. The one with another home belongs to somebody else.
    start(
        "setsid sleep 61 & "
        "(exec 3>\"$HOME/log\"; setsid sh -c 'echo $$ >\"$HOME/62\"; exec sleep 62' &); "
        "(HOME=/ setsid sh -c 'echo $$ >\"$0/63\"; exec sleep 63' \"$HOME\" &); wait");
    for (int round = 0; round < 1000 && !(std::filesystem::exists(home_ + "/62") &&
                                          std::filesystem::exists(home_ + "/63"));
         ++round) {
        std::this_thread::sleep_for(10ms);
    }
    const std::string text = described_when(": sleep 61\n(.|\n)*: sleep 62\n");
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(  pid \d+: sleep 61\n    parent:   \d+\n    session:  its own\n)")))
        << text;
    EXPECT_TRUE(std::regex_search(
        text, std::regex(R"(  pid \d+: sleep 62\n    parent:   this process, which adopted it )"
                         R"(when its parent ended\n    session:  its own\n(    .*\n)*    open: )"
                         R"(    fd 3 ~/log\n)")))
        << text;
    EXPECT_EQ(text.find(": sleep 63\n"), std::string::npos) << text;
    // The orphans are nobody's children to kill but this process's.
    for (const char* name : {"/62", "/63"}) {
        std::ifstream file(home_ + name);
        pid_t pid = 0;
        if (file >> pid && pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
}

}  // namespace
}  // namespace process
