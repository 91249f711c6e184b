// Killing children with everything they started: descendants that left the process group, and
// the final kill on the way out of the process, which must not take a waiting owner's status.
#include "process/live_children.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "process/child_process.h"
#include "shell_command.h"

namespace process {
namespace {

using namespace std::chrono_literals;

using test_support::shell;

// Gone, or a zombie that nobody has reaped yet: either way it runs no more.
bool has_ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end_of_name = text.rfind(')');
    return end_of_name == std::string::npos || text.compare(end_of_name, 3, ") Z") == 0;
}

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!has_ended(pid)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

pid_t first_pid_in(const std::string& text) {
    return static_cast<pid_t>(std::atoi(text.c_str()));
}

// The pid a process writes into `file` once it runs; 0 if none comes within 10 s.
pid_t wait_for_pid_in(const std::string& file) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream stream(file);
        std::string text;
        std::getline(stream, text);
        if (const pid_t pid = first_pid_in(text); pid > 0) {
            return pid;
        }
        std::this_thread::sleep_for(5ms);
    }
    return 0;
}

TEST(Deadline, KillsADescendantInASessionOfItsOwn) {
    // The descendant leaves the child's process group, so a kill of the group misses it.
    ProcessOutput output =
        run_to_end(shell("setsid sh -c 'echo $$; exec sleep 60' & wait"), "", 300ms);
    EXPECT_TRUE(output.timed_out);
    const pid_t descendant = first_pid_in(output.stdout_bytes);
    ASSERT_GT(descendant, 0) << output.stdout_bytes;
    EXPECT_TRUE(ends_within(descendant, 10s)) << "the descendant in its own session still runs";
}

// A test runner ends one test's children at its time limit: politely first, then for good, each
// time only the children its thread started, descendants in a session of their own included.
TEST(TaggedChildren, EndOnlyTheTaggedThreadsChildrenFirstBySigtermThenBySigkill) {
    const auto start_tagged = [](std::uint64_t tag, const std::string& script) {
        return std::async(std::launch::async, [tag, script] {
            set_thread_child_tag(tag);
            return run_to_end(shell(script), "");
        });
    };
    // Tag 1's descendant ignores nothing; tag 2's child ignores SIGTERM, so only SIGKILL ends it.
    char scratch[] = "/tmp/tagged_children_test.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string descendant_file = std::string(scratch) + "/descendant";
    auto polite = start_tagged(
        1, "setsid sh -c 'echo $$ > " + descendant_file + "; exec sleep 60' & exec sleep 60");
    auto stubborn = start_tagged(2, "trap '' TERM; sleep 60 & wait; wait");
    auto untagged = std::async(std::launch::async,
                               [] { return run_to_end(shell("exec sleep 60"), "", 1500ms); });
    const pid_t descendant = wait_for_pid_in(descendant_file);
    std::this_thread::sleep_for(200ms);  // every child is surely started by now

    terminate_children_tagged(1);
    terminate_children_tagged(2);
    EXPECT_EQ(polite.get().signal, SIGTERM);
    EXPECT_TRUE(descendant > 0 && ends_within(descendant, 10s))
        << "the tagged child's descendant in a session of its own still runs";
    EXPECT_EQ(stubborn.wait_for(300ms), std::future_status::timeout)
        << "a child that ignores SIGTERM ended at SIGTERM";
    kill_children_tagged(2);
    EXPECT_EQ(stubborn.get().signal, SIGKILL);
    const ProcessOutput other = untagged.get();
    EXPECT_TRUE(other.timed_out) << "a child of another thread was ended";
    std::remove(descendant_file.c_str());
    rmdir(scratch);
}

// A tagged child's descendant that started a session of its own and lost its parent is adopted by
// this process: no tree of a recorded child leads to it any more, yet it is still the tag's and
// holds the child's output open, so the call would never end. Adoption is for the whole process,
// so this runs in a child process of the test, which reports through its exit status and
// standard error.
[[noreturn]] void signal_adopted_orphans_and_check(const std::string& scratch) {
    adopt_orphaned_descendants();
    const auto start_orphaner = [&](std::uint64_t tag, const std::string& name,
                                    const std::string& orphan_script) {
        return std::async(std::launch::async, [=] {
            set_thread_child_tag(tag);
            return run_to_end(shell("(setsid sh -c '" + orphan_script + "echo $$ > " + scratch +
                                    "/" + name + "; exec sleep 60' &); exit 0"),
                              "");
        });
    };
    // Tag 1's orphan ends on SIGTERM; tag 2's ignores it; tag 3's is another test's, which must
    // be left alone; the last one started from an untagged thread carries no mark at all.
    auto polite = start_orphaner(1, "polite", "");
    auto stubborn = start_orphaner(2, "stubborn", "trap \"\" TERM; ");
    auto other = start_orphaner(3, "other", "");
    auto untagged = start_orphaner(0, "untagged", "");
    const pid_t polite_pid = wait_for_pid_in(scratch + "/polite");
    const pid_t stubborn_pid = wait_for_pid_in(scratch + "/stubborn");
    const pid_t other_pid = wait_for_pid_in(scratch + "/other");
    const pid_t untagged_pid = wait_for_pid_in(scratch + "/untagged");
    int problems = 0;
    const auto expect = [&](bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "%s\n", what);
            ++problems;
        }
    };
    expect(polite_pid > 0 && stubborn_pid > 0 && other_pid > 0 && untagged_pid > 0,
           "an orphan did not start");
    std::this_thread::sleep_for(100ms);  // each orphan is surely adopted by now

    terminate_children_tagged(1);
    terminate_children_tagged(2);
    expect(ends_within(polite_pid, 10s), "SIGTERM missed the tag's adopted orphan");
    expect(polite.wait_for(10s) == std::future_status::ready,
           "the call whose orphan held its output did not end");
    expect(!ends_within(stubborn_pid, 300ms), "an orphan that ignores SIGTERM ended at SIGTERM");
    kill_children_tagged(2);
    expect(ends_within(stubborn_pid, 10s), "SIGKILL missed the tag's adopted orphan");
    expect(stubborn.wait_for(10s) == std::future_status::ready,
           "the call whose orphan was killed did not end");
    kill_children_tagged(0);
    expect(!has_ended(other_pid), "another tag's orphan was signalled");
    expect(!has_ended(untagged_pid), "an unmarked orphan was signalled");
    kill_all_children();
    expect(has_ended(other_pid) && has_ended(untagged_pid), "the final kill missed an orphan");
    std::fflush(stderr);
    _exit(problems == 0 ? 0 : 1);
}

TEST(TaggedChildren, ReachTheirOrphansWhereverTheyWereAdoptedAndNoOneElse) {
    char scratch[] = "/tmp/tagged_orphans_test.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    EXPECT_EXIT(signal_adopted_orphans_and_check(scratch), testing::ExitedWithCode(0), "");
    for (const char* name : {"polite", "stubborn", "other", "untagged"}) {
        std::remove((std::string(scratch) + "/" + name).c_str());
    }
    rmdir(scratch);
}

// A test stopped at its time limit must not go on to start its next call of a tool: once its
// tag is stopped, politely or for good, a start under it is refused at once with the reason,
// while other tags start as before. A thread tagged with it again starts afresh.
TEST(TaggedChildren, AStoppedTagStartsNoMoreChildren) {
    struct Case {
        const char* name;
        void (*stop)(std::uint64_t);
    };
    // What a start under `tag` gives, from a thread tagged with it once `tagged` is set up and
    // that starts once `go` is ready: the child's output, or the reason it was refused.
    const auto start_as = [](std::uint64_t tag, std::promise<void>* tagged,
                             std::shared_future<void> go) {
        return std::async(std::launch::async, [=]() -> std::string {
            set_thread_child_tag(tag);
            if (tagged != nullptr) {
                tagged->set_value();
            }
            go.wait();
            std::string seen;
            try {
                seen = run_to_end(shell("echo started"), "").stdout_bytes;
            } catch (const ProcessError& error) {
                seen = error.stage() == ProcessStage::start &&
                               error.code() == std::errc::operation_canceled
                           ? error.code().message()
                           : std::string("failed otherwise: ") + error.what();
            }
            end_thread_child_tag();
            return seen;
        });
    };
    std::uint64_t tag = 0x5700'0000'0000'0001;
    for (const Case c :
         {Case{"terminated", terminate_children_tagged}, Case{"killed", kill_children_tagged}}) {
        const std::uint64_t stopped = tag++;
        const std::uint64_t other = tag++;
        std::promise<void> tagged;
        std::promise<void> go;
        const std::shared_future<void> going = go.get_future().share();
        auto stopped_test = start_as(stopped, &tagged, going);
        auto other_test = start_as(other, nullptr, going);
        tagged.get_future().wait();
        c.stop(stopped);
        go.set_value();
        EXPECT_EQ(stopped_test.get(), "its test was stopped and starts no more processes")
            << c.name;
        EXPECT_EQ(other_test.get(), "started\n") << c.name;
        std::promise<void> now;
        now.set_value();
        EXPECT_EQ(start_as(stopped, nullptr, now.get_future().share()).get(), "started\n")
            << c.name << ": tagged afresh";
    }
}

// What a test left running when its thread's tag ends: an orphan of its call that this process
// adopted goes, and so does a process it forked itself; another tag's orphan and a child the
// thread had before it was tagged stay. Adoption is for the whole process, so this runs in a
// child process of the test, which reports through its exit status and standard error.
[[noreturn]] void end_tag_and_check(const std::string& scratch) {
    adopt_orphaned_descendants();
    // The orphan lets go of the call's output, so that the call ends with the orphan running;
    // its pid, once written, says that it runs.
    const auto orphan_of = [&](const std::string& name) {
        run_to_end(shell("(setsid sh -c 'echo $$ > " + scratch + "/" + name +
                         "; exec sleep 60' >/dev/null 2>&1 &); exit 0"),
                   "");
        return wait_for_pid_in(scratch + "/" + name);
    };
    int problems = 0;
    const auto expect = [&](bool condition, const char* what) {
        if (!condition) {
            std::fprintf(stderr, "%s\n", what);
            ++problems;
        }
    };
    pid_t other = 0;
    std::thread([&] {
        set_thread_child_tag(2);
        other = orphan_of("other");
        set_thread_child_tag(0);
    }).join();
    pid_t own = 0;
    pid_t earlier = 0;
    pid_t forked = 0;
    std::thread([&] {
        earlier = fork();
        if (earlier == 0) {
            pause();
            _exit(0);
        }
        set_thread_child_tag(1);
        own = orphan_of("own");
        forked = fork();
        if (forked == 0) {
            pause();
            _exit(0);
        }
        end_thread_child_tag();
        expect(thread_child_tag() == 0, "the thread kept its tag");
    }).join();
    expect(own > 0 && other > 0, "an orphan did not start");
    expect(ends_within(own, 10s), "the tag's adopted orphan still runs");
    expect(!has_ended(other), "another tag's orphan was killed");
    expect(waitpid(forked, nullptr, WNOHANG) < 0 && errno == ECHILD,
           "the process the thread forked was not killed and reaped");
    expect(!has_ended(earlier), "a child from before the tag was killed");
    kill_all_children();
    kill(earlier, SIGKILL);
    std::fflush(stderr);
    _exit(problems == 0 ? 0 : 1);
}

TEST(TaggedChildren, TheEndOfATagKillsWhatTheThreadLeftRunningUnderIt) {
    char scratch[] = "/tmp/tag_end_test.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    EXPECT_EXIT(end_tag_and_check(scratch), testing::ExitedWithCode(0), "");
    for (const char* name : {"own", "other"}) {
        std::remove((std::string(scratch) + "/" + name).c_str());
    }
    rmdir(scratch);
}

// The final kill closes the layer for the whole process, so it runs in a child process of the
// test, which reports what it found through its exit status and standard error.
[[noreturn]] void kill_everything_and_check(const std::string& orphan_file) {
    adopt_orphaned_descendants();
    // An owner waiting on its child, as a test thread does: it must get the child's own end.
    auto owner =
        std::async(std::launch::async, [] { return run_to_end(shell("exec sleep 60"), ""); });
    // A child whose descendant is orphaned at once, in a session of its own.
    auto orphaner = std::async(std::launch::async, [&] {
        return run_to_end(
            shell("(setsid sh -c 'echo $$ > " + orphan_file + "; exec sleep 60' &); exec sleep 60"),
            "");
    });
    const pid_t orphan = wait_for_pid_in(orphan_file);
    std::this_thread::sleep_for(100ms);  // the owner's child is surely started by now
    kill_all_children();
    int problems = 0;
    const auto report = [&](const char* what) {
        std::fprintf(stderr, "%s\n", what);
        ++problems;
    };
    if (orphan <= 0 || !has_ended(orphan)) {
        report("the orphaned descendant was not killed");
    }
    const ProcessOutput owned = owner.get();
    if (owned.signal != SIGKILL) {
        report("the owner did not get its child's end by SIGKILL");
    }
    if (orphaner.get().signal != SIGKILL) {
        report("the orphaning child was not killed");
    }
    try {
        run_to_end(shell("true"), "");
        report("a child was started after the final kill");
    } catch (const ProcessError& error) {
        if (error.code().value() != ECANCELED) {
            report("starting after the final kill failed otherwise than with ECANCELED");
        }
    }
    std::fflush(stderr);
    _exit(problems == 0 ? 0 : 1);
}

TEST(KillAllChildren, EndsChildrenAndOrphansLeavesOwnersTheirStatusAndStartsNoMore) {
    char scratch[] = "/tmp/live_children_test.XXXXXX";
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string orphan_file = std::string(scratch) + "/orphan";
    EXPECT_EXIT(kill_everything_and_check(orphan_file), testing::ExitedWithCode(0), "");
    std::remove(orphan_file.c_str());
    rmdir(scratch);
}

}  // namespace
}  // namespace process
