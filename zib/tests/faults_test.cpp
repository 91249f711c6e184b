// zib against a hostile or broken perch: damaged spools, a spool held locked, a reader that
// goes away, stale or planted session caches, symbolic links in place of markers and inbox
// files. Each case ends with a one-line error or a defined quiet outcome; nothing is lost and
// nothing is written outside zibery.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "sandbox.h"

namespace zib_test {
namespace {

// Hook commands are given the session and find the perch from it, while deliver is given the agent
// name directly. A broken perch can therefore be quiet for one and an error for the other, as the
// linked-perch test checks.
constexpr const char* kSession = "test-session-fault-001";
constexpr const char* kAgent = "fault-agent";

// GoogleTest builds a new fixture for each TEST_F, so a perch damaged by one test does not reach
// the next. The members initialise in declaration order: the sandbox must come first, because
// registering the agent and both later paths depend on it. Tests that need another base directory
// or a changed environment use plain TEST and build their own Sandbox.
class ZibFault : public testing::Test {
  protected:
    Sandbox sandbox;
    fs::path perch = sandbox.register_agent(kAgent, kSession);
    fs::path spool_path = perch / "spool.db";
    // A file outside zibery that links point at; it must never change.
    fs::path outside = sandbox.root() / "outside.txt";

    // The exact text matters: tests that plant links to this file compare it with "precious"
    // afterwards, so a write that went through a link would show up as a difference.
    void SetUp() override { write_file(outside, "precious"); }

    // Stores a row as another writer of the spool must: the marker first, under the perch lock.
    void seed(const std::string& body) {
        // Declared before the spool so that it is destroyed after it: the perch lock outlives the
        // database object, and no one who waits for the lock meets a half-finished insert.
        PerchLock lock(perch);
        write_file(perch / ".has-messages", "");
        SpoolDb spool(spool_path);
        spool.create_table();
        spool.insert("friend", body);
    }
};

// Each case runs hook-check, deliver and hook-check again against the same damaged spool. The
// inbox has to keep working through all three, while the marker stays because rows that cannot be
// read may still be waiting.
TEST_F(ZibFault, ASpoolThatCannotBeOpenedHoldsBackNothingButItsOwnRows) {
    const fs::path real = sandbox.root() / "real.db";
    {
        // The inner block ends this database object before any link to the file is planted. The
        // single row is counted at the end of the test to show that no run drained it through the
        // link.
        SpoolDb spool(real);
        spool.create_table();
        spool.insert("friend", "behind a link");
    }
    const struct {
        std::string name;
        std::function<void()> plant;
        std::string error;
    } cases[] = {
        {"not a database", [&] { write_file(spool_path, std::string(4096, 'J')); },
         "cannot open spool " + spool_path.string() + ": file is not a database"},
        {"a link", [&] { fs::create_symlink(real, spool_path); },
         "cannot open spool " + spool_path.string() + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing a symbolic link removes the link and not its target, so real.db survives for
        // the final count. In the first round there is nothing to remove, which is no error.
        fs::remove(spool_path);
        c.plant();
        // Taken before the first run, so the comparison after deliver covers both the hook-check
        // and the deliver.
        const std::string planted = read_file(spool_path);
        sandbox.add_inbox_message(kAgent, "1", "late", "waiting");
        write_file(perch / ".has-messages", "");

        const ZibRun check = sandbox.hook_check(kSession);
        EXPECT_EQ(check.exit_code, 0);
        EXPECT_EQ(shown_messages(check.out), (std::vector<ShownMessage>{{"late", "waiting"}}));
        // Only the start is compared, because the link case leaves the reason after the last colon
        // open. This check also rules out an empty stderr, for which the newline check that
        // follows would hold: find gives npos and size() - 1 wraps to the same value.
        EXPECT_TRUE(check.err.starts_with("zib: warning: " + c.error)) << check.err;
        EXPECT_EQ(check.err.find('\n'), check.err.size() - 1) << "one warning: " << check.err;
        EXPECT_TRUE(inbox_entries(perch).empty());
        EXPECT_TRUE(entry_exists(perch / ".has-messages")) << "the spool's rows stay announced";

        // deliver does not need the spool at all.
        const ZibRun deliver = sandbox.deliver(kAgent, "s", "body");
        EXPECT_EQ(deliver.exit_code, 0) << deliver.err;
        EXPECT_EQ(read_file(spool_path), planted);
        // The message "late" must not appear again: the first hook-check showed it and removed its
        // file, although it could not open the spool.
        EXPECT_EQ(shown_messages(sandbox.hook_check(kSession).out),
                  (std::vector<ShownMessage>{{"s", "body"}}));
    }
    // count(0) counts the rows still pending and count(1) those already shown. The row behind the
    // link is still pending.
    EXPECT_EQ(SpoolDb(real).count(0), 1);
}

// Unlike a spool that cannot be opened, these two can be read and are known to hold no rows. So
// there is no warning, and the marker is removed once the inbox is drained.
TEST_F(ZibFault, AnEmptySpoolFileOrOneWithoutTheTableHoldsNothing) {
    for (const bool with_database : {false, true}) {
        SCOPED_TRACE(with_database ? "a database without the table" : "an empty file");
        fs::remove(spool_path);
        write_file(spool_path, "");
        if (with_database) {
            // Setting user_version makes SQLite write the database header, which turns the empty
            // file into a real database without creating a table. The temporary object is gone at
            // the end of the statement, before the file's bytes are read for comparison.
            SpoolDb(spool_path).execute("PRAGMA user_version = 7");
        }
        const std::string before = read_file(spool_path);
        write_file(perch / ".has-messages", "");
        sandbox.add_inbox_message(kAgent, "1", "late", "inbox still works");
        const ZibRun run = sandbox.hook_check(kSession);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(shown_messages(run.out),
                  (std::vector<ShownMessage>{{"late", "inbox still works"}}));
        EXPECT_EQ(read_file(spool_path), before) << "hook-check does no schema work";
        EXPECT_FALSE(entry_exists(perch / ".has-messages")) << "nothing is left behind it";
    }
}

TEST_F(ZibFault, ASpoolLockedForAWhileIsWaitedFor) {
    seed("held up");
    SpoolDb holder(spool_path);
    // While this transaction is open no other connection can write to the spool, so hook-check
    // cannot mark the row as shown until the COMMIT 400 ms later. It has to wait instead of
    // reporting a busy database.
    holder.execute("BEGIN EXCLUSIVE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        holder.execute("COMMIT");
    });
    const ZibRun check = sandbox.hook_check(kSession);
    const ZibRun deliver = sandbox.deliver(kAgent, "s", "after the lock");
    // The thread uses holder by reference and must end before holder does. A std::thread destroyed
    // without a join would end the whole test program, so no ASSERT, which returns early, may
    // stand between its start and this line.
    release.join();
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(shown_messages(check.out), (std::vector<ShownMessage>{{"friend", "held up"}}));
    EXPECT_EQ(deliver.exit_code, 0) << deliver.err;
    SpoolDb spool(spool_path);
    EXPECT_EQ(spool.count(1), 1);
    EXPECT_EQ(spool.count(0), 0);
    // The one entry is deliver's message: the hook-check had already finished when it was stored,
    // and nothing has drained the inbox since.
    EXPECT_EQ(inbox_entries(perch).size(), 1u);
}

// Messages count as shown only once the output has been written. When that write fails, the row
// must still be pending, the inbox file in place and the marker set, so that the retry shows both.
TEST_F(ZibFault, AReaderThatGoesAwayLeavesEveryMessagePending) {
    seed("nobody read me");
    const fs::path message = sandbox.add_inbox_message(kAgent, "1", "late", "nor me");
    write_file(perch / ".has-messages", "");
    ZibInvocation invocation{{"hook-check"}, hook_json(kSession), sandbox.environment()};
    // With the reading end closed, the write fails with EPIPE. The expected exit code 1 and error
    // line also mean that zib must survive the SIGPIPE that by default would kill it without a
    // word.
    invocation.close_output_early = true;
    const ZibRun run = run_zib(invocation);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "zib: cannot write the hook output: Broken pipe\n");
    EXPECT_EQ(SpoolDb(spool_path).count(0), 1);
    EXPECT_TRUE(entry_exists(message));
    EXPECT_TRUE(entry_exists(perch / ".has-messages"));

    const ZibRun retry = sandbox.hook_check(kSession);
    // The order is part of the check: rows from the spool come before inbox files.
    EXPECT_EQ(shown_messages(retry.out),
              (std::vector<ShownMessage>{{"friend", "nobody read me"}, {"late", "nor me"}}));
}

// The cache is a shortcut and not an authority: whatever is planted in its place, hook-check must
// still arrive at the agent whose info.json names the session, and it must write a correct cache
// where it can.
TEST_F(ZibFault, TheSessionCacheIsCheckedAndRepaired) {
    const fs::path cache = sandbox.zibery() / ".session-cache";
    sandbox.register_agent("other-agent", "other-session");
    const struct {
        std::string name;
        std::function<void()> plant;
    } cases[] = {
        // Points the session at an agent whose info.json says otherwise.
        {"stale", [&] { write_file(cache, std::string(kSession) + "\tother-agent\n"); }},
        {"garbage", [&] { write_file(cache, "\x01\x02 not a cache \xff\n\t\t\n"); }},
        {"names a missing perch", [&] { write_file(cache, std::string(kSession) + "\tgone\n"); }},
        {"dangling link", [&] { fs::create_symlink(sandbox.root() / "made-by-zib", cache); }},
        {"link to a file outside", [&] { fs::create_symlink(outside, cache); }},
        {"directory", [&] { fs::create_directory(cache); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all also clears the directory case, and it removes a link without following it,
        // so the file outside survives the clean-up between cases.
        fs::remove_all(cache);
        c.plant();
        // This marker is the probe for which agent was found: hook-check removes it from the perch
        // that the session resolves to. If the stale cache were believed, the file would still be
        // here afterwards.
        write_file(perch / ".idle-ready", "");
        const ZibRun run = sandbox.hook_check(kSession);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_FALSE(entry_exists(perch / ".idle-ready")) << "the right agent was found";
        EXPECT_TRUE(entry_exists(sandbox.perch("other-agent") / "ready"));
        if (c.name != "directory") {  // a directory cannot be renamed over; it stays a miss
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache)));
            // The repaired cache lists both registered agents, although only one session was asked
            // for, and fault-agent comes before other-agent.
            EXPECT_EQ(read_file(cache),
                      std::string(kSession) + "\tfault-agent\n" + "other-session\tother-agent\n");
        }
        EXPECT_EQ(read_file(outside), "precious");
        EXPECT_FALSE(entry_exists(sandbox.root() / "made-by-zib"));
    }
}

TEST_F(ZibFault, AHookCheckKilledWhileTheSpoolIsBusyLeavesTheMarkerSet) {
    // A hook's time limit ends a hook-check that waits for a busy spool: whatever it did by
    // then, a watcher must still see that something waits.
    seed("waiting through the kill");
    write_file(perch / ".has-messages", "");
    SpoolDb holder(spool_path);
    // BEGIN IMMEDIATE takes the write lock but leaves reading possible, so hook-check can get as
    // far as seeing the row and then has to wait to mark it.
    holder.execute("BEGIN IMMEDIATE");
    // The delays aim at different stages: 1 ms falls near the start of the process, 50 and 300 ms
    // during the wait for the spool. A hook-check that gave up by itself before its delay ran out
    // would not end with SIGKILL, and the check below would fail.
    for (const int delay_ms : {1, 50, 300}) {
        ZibInvocation invocation{{"hook-check"}, hook_json(kSession), sandbox.environment()};
        invocation.kill_after = std::chrono::milliseconds(delay_ms);
        const ZibRun run = run_zib(invocation);
        EXPECT_EQ(run.signal, SIGKILL) << run.err;
        EXPECT_TRUE(entry_exists(perch / ".has-messages")) << "killed after " << delay_ms << " ms";
    }
    // The holder changed nothing, so the row is as it was seeded. With the lock gone, one
    // undisturbed hook-check shows it and clears the marker.
    holder.execute("ROLLBACK");
    EXPECT_EQ(shown_messages(sandbox.hook_check(kSession).out),
              (std::vector<ShownMessage>{{"friend", "waiting through the kill"}}));
    EXPECT_FALSE(entry_exists(perch / ".has-messages"));
}

TEST_F(ZibFault, AnInboxFileTooLargeIsMovedAsideOnceWithOneWarning) {
    const fs::path inbox = perch / "inbox";
    // 16 * 1024 * 1024 + 1 is 16777217, one byte over the limit of 16777216 that the warning
    // names: the smallest file that is too large.
    const std::string too_large(16 * 1024 * 1024 + 1, 'L');
    write_file(inbox / "1-1.msg", too_large);
    // A file set aside by an earlier run. Its name no longer ends in .msg, so it must be neither
    // shown nor moved again, and it must cause no warning.
    write_file(inbox / "2-1.msg.too-large", "an earlier one moved aside");
    sandbox.add_inbox_message(kAgent, "3", "small", "still delivered");

    const ZibRun first = sandbox.hook_check(kSession);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(shown_messages(first.out), (std::vector<ShownMessage>{{"small", "still delivered"}}));
    EXPECT_EQ(first.err, "zib: warning: inbox file " + (inbox / "1-1.msg").string() +
                             " is larger than 16777216 bytes; moved it aside to " +
                             (inbox / "1-1.msg.too-large").string() + "\n");
    EXPECT_FALSE(entry_exists(inbox / "1-1.msg"));
    EXPECT_EQ(fs::file_size(inbox / "1-1.msg.too-large"), too_large.size()) << "nothing deleted";

    // Once only; and a second file of the same name does not replace the first one set aside.
    const ZibRun second = sandbox.hook_check(kSession);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.err, "");
    EXPECT_FALSE(entry_exists(perch / ".has-messages"));
    // The name 1-1.msg.too-large is now taken by the first file, so this one has to go to
    // 1-1.msg.too-large.1. A plain rename would silently replace the first file and lose it.
    write_file(inbox / "1-1.msg", too_large);
    const ZibRun third = sandbox.hook_check(kSession);
    EXPECT_NE(third.err.find("moved it aside to " + (inbox / "1-1.msg.too-large.1").string()),
              std::string::npos)
        << third.err;
    EXPECT_TRUE(entry_exists(inbox / "1-1.msg.too-large"));
    EXPECT_EQ(read_file(inbox / "2-1.msg.too-large"), "an earlier one moved aside");
}

// A pid that no process has: one above the largest the system hands out.
pid_t pid_of_no_process() {
    long largest = 4194304;  // the most a 64-bit Linux allows
    // If /proc cannot be read, the stream has already failed and the extraction leaves the
    // variable alone. The function then returns 4194305, built from the fallback.
    std::ifstream("/proc/sys/kernel/pid_max") >> largest;
    return static_cast<pid_t>(largest + 1);
}

// A draft goes only when three things hold: its name has the full pattern with a numeric pid, no
// process has that pid, and its time lies more than about a minute back or in the future. Each
// kept case breaks one of these conditions, and the directory shows that a matching name alone is
// not enough.
TEST_F(ZibFault, DraftsWhoseWriterIsGoneAndThatAreOldAreRemoved) {
    // A deliver killed between making its draft and naming it, where the file system cannot
    // make an unnamed file, leaves the draft behind; the name holds the writer's pid.
    using std::chrono::seconds;
    const fs::path inbox = perch / "inbox";
    const auto draft = [](pid_t writer, int stamp) {
        return ".deliver-" + std::to_string(writer) + "-" + std::to_string(stamp) + ".draft";
    };
    const pid_t gone = pid_of_no_process();
    // The ages 61 s and 10 s lie on either side of the limit without pinning its exact value. An
    // age of -3600 s gives now - (-3600 s), a file time one hour ahead, which must not protect a
    // draft until the clock catches up.
    const struct {
        std::string name;
        seconds age;
        bool removed;
    } cases[] = {
        {draft(gone, 1), seconds(61), true},
        {draft(gone, 2), seconds(-3600), true},  // the clock was set back since
        // Its writer may be in another pid namespace, still at work.
        {draft(gone, 3), seconds(10), false},
        {draft(::getpid(), 4), seconds(3600), false},
        {".deliver-x-5.draft", seconds(3600), false},
        {"6-1.draft", seconds(3600), false},
    };
    // Read once, before the files are made. Time that passes until hook-check runs only adds to
    // the ages, so the 61 s draft cannot fall below its planned age.
    const auto now = std::chrono::system_clock::now();
    for (const auto& c : cases) {
        write_file(inbox / c.name, "__REPLY_TO__:s\nhalf a mess");
        // This has to follow the write, because writing the file sets its modification time to the
        // present.
        set_file_time(inbox / c.name, now - c.age);
    }
    const fs::path directory = inbox / draft(gone, 7);
    fs::create_directory(directory);
    set_file_time(directory, now - seconds(3600));
    sandbox.add_inbox_message(kAgent, "8", "s", "still shown");

    const ZibRun run = sandbox.hook_check(kSession);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(shown_messages(run.out), (std::vector<ShownMessage>{{"s", "still shown"}}));
    for (const auto& c : cases) {
        EXPECT_EQ(entry_exists(inbox / c.name), !c.removed) << c.name;
    }
    EXPECT_TRUE(entry_exists(directory)) << "only files are drafts";
}

// Ten drafts that all qualify for removal meet a limit of 8 per run: 10 - 8 leaves 2 after the
// first hook-check, and the second one removes those.
TEST_F(ZibFault, AHookCheckRemovesAFewDraftsAtATime) {
    // An unlink may wait for the disk, and the prompt waits for hook-check: 8 drafts are looked
    // at per hook-check, the rest at the next ones.
    const fs::path inbox = perch / "inbox";
    const auto old = std::chrono::system_clock::now() - std::chrono::hours(1);
    for (int stamp = 1; stamp <= 10; ++stamp) {
        // The pid of no process makes each draft an orphan, and the time set below makes it old.
        // Otherwise a draft could stay for another reason, and the counts would say nothing about
        // the limit.
        const fs::path draft = inbox / (".deliver-" + std::to_string(pid_of_no_process()) + "-" +
                                        std::to_string(stamp) + ".draft");
        write_file(draft, "");
        set_file_time(draft, old);
    }
    for (const std::size_t left : {2u, 0u}) {
        EXPECT_EQ(sandbox.hook_check(kSession).exit_code, 0);
        EXPECT_EQ(inbox_entries(perch).size(), left);
    }
}

// Sets or clears a directory's immutable flag. False where the file system or the process's
// privileges do not allow it.
bool set_immutable(const fs::path& directory, bool immutable) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The present flags are read first and one bit is changed in them, because the set call
    // replaces the whole flag word. If the read fails, for example on a file system without such
    // flags, nothing is set and the function returns false.
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

TEST_F(ZibFault, AMarkerThatCannotBeChangedAfterTheDrainIsOneWarning) {
    // The messages are shown and their files removed: a hook that failed now might have its
    // output dropped by the host, and they would be lost for good.
    const fs::path marker = perch / ".has-messages";
    // The unplant step runs whether or not plant succeeded, so it must cope with a half-made
    // setup. The message count and the limit together decide what hook-check tries on the marker:
    // with nothing left it removes it, with a message left it creates it.
    const struct {
        std::string name;
        std::function<bool()> plant;  // false: cannot be planted here
        std::function<void()> unplant;
        int messages;
        std::string limit;
        std::string warning;
    } cases[] = {
        {"a directory in place of the marker, nothing left",
         [&] {
             fs::create_directory(marker);
             write_file(marker / "inside", "");
             return true;
         },
         [&] { fs::remove_all(marker); }, 1, "",
         "cannot remove " + marker.string() + ": Is a directory"},
        {"a directory in place of the marker, a message left",
         [&] {
             // With a limit of 10 bytes the first of the two messages already fills the output, so
             // the second stays in the inbox. Hook-check must then set the marker instead of
             // removing it, hence "cannot create" in the warning.
             fs::create_directory(marker);
             write_file(marker / "inside", "");
             return true;
         },
         [&] { fs::remove_all(marker); }, 2, "10",
         "cannot create " + marker.string() + ": Is a directory"},
        {"an immutable perch",
         [&] {
             // The marker must exist before the flag is set, because an immutable directory
             // accepts no new names. The flag covers the perch itself and not the inbox below it,
             // so message files can still be removed while the marker cannot.
             write_file(marker, "");
             return set_immutable(perch, true);
         },
         [&] {
             // The flag has to go first: while it is set, the marker cannot be removed, and
             // neither could the perch when the sandbox is cleaned up.
             set_immutable(perch, false);
             fs::remove(marker);
         },
         1, "", "cannot remove " + marker.string() + ": Operation not permitted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int n = 0; n < c.messages; ++n) {
            sandbox.add_inbox_message(kAgent, std::to_string(n + 1), "s",
                                      "body " + std::to_string(n));
        }
        // A case that cannot be planted removes its own messages before it moves on. Left in
        // place, they would be shown in the next case and break its expected output.
        if (!c.plant()) {
            c.unplant();
            for (const auto& name : inbox_entries(perch)) {
                fs::remove(perch / "inbox" / name);
            }
            std::cout << "skipped: cannot make the perch immutable here\n";
            continue;
        }
        const ZibRun run = c.limit.empty()
                               ? sandbox.hook_check(kSession)
                               : sandbox.hook_check(kSession, {{"ZIB_MAX_OUTPUT_BYTES", c.limit}});
        const auto left = inbox_entries(perch);
        // Undone before the checks, so the perch is usable again whatever they find. The inbox was
        // listed just before, in the state the hook-check left.
        c.unplant();
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(shown_messages(run.out), (std::vector<ShownMessage>{{"s", "body 0"}}));
        EXPECT_EQ(run.err, "zib: warning: " + c.warning + "\n");
        EXPECT_EQ(left.size(), static_cast<std::size_t>(c.messages - 1))
            << "the shown message's file is removed: the drain committed";
        // The limited case leaves one file (2 - 1), the others none (1 - 1). It is removed so that
        // the next case starts with an empty inbox.
        for (const auto& name : left) {
            fs::remove(perch / "inbox" / name);
        }
    }
}

// A planted list claims that new-session belongs to no agent, though info.json now names it. While
// the list holds, hook-check goes by it and leaves .idle-ready alone; once the list is stale, it
// looks again, finds the agent and removes that file.
TEST(ZibMisses, AListWithATimeOutsideTheLastMinuteIsStale) {
    // An agent that takes a new session by rewriting its info.json in place changes nothing in
    // zibery, so only the list's own time bounds how long the session goes unnoticed.
    const std::int64_t now = std::time(nullptr);
    // Of the ages tried, 0 and 30 s hold while 60 s is already stale, and a time 60 s ahead counts
    // as stale too. The last extremes test the arithmetic: now - (-9223372036854775808) does not
    // fit in 64 signed bits, so an age from a plain subtraction could come out wrong.
    const struct {
        std::string name;
        std::string made;
        bool holds;
    } cases[] = {
        {"made now", std::to_string(now), true},
        {"half a minute ago", std::to_string(now - 30), true},
        {"a minute ago", std::to_string(now - 60), false},
        {"long ago", std::to_string(now - 4000000000), false},
        {"the earliest time there is", "-9223372036854775808", false},
        {"in a minute", std::to_string(now + 60), false},
        {"the latest time there is", "9223372036854775807", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const fs::path perch = sandbox.register_agent(kAgent, "old-session");
        ASSERT_EQ(sandbox.hook_check("old-session").exit_code, 0);  // writes the cache
        // Must come before the stat below: a new subdirectory changes the modification time of
        // zibery and, on many file systems, its link count, and the planted list has to record the
        // values that hook-check will find.
        fs::create_directory(sandbox.zibery() / ".session-misses");
        std::string info = read_file(perch / "info.json");
        // Both session names are 11 characters long, so the replacement leaves the rest of the
        // JSON as it was. The file lies inside the perch, and rewriting it does not touch the
        // modification time of zibery.
        info.replace(info.find("old-session"), 11, "new-session");
        write_file(perch / "info.json", info);
        struct stat zibery {};
        ASSERT_EQ(::stat(sandbox.zibery().c_str(), &zibery), 0);
        // The first line ties the list to one state of zibery: its modification time in seconds
        // and nanoseconds, its link count, and the time the list was made. Writing here changes
        // .session-misses and not zibery, so the recorded state stays true and only the made time
        // differs between cases.
        write_file(sandbox.zibery() / ".session-misses" / "list",
                   "zibery " + std::to_string(zibery.st_mtim.tv_sec) + "." +
                       std::to_string(zibery.st_mtim.tv_nsec) + " " +
                       std::to_string(zibery.st_nlink) + " " + c.made + "\nnew-session\n");
        write_file(perch / ".idle-ready", "");
        const ZibRun run = sandbox.hook_check("new-session");
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(entry_exists(perch / ".idle-ready"), c.holds)
            << (c.holds ? "the list should still hold" : "the agent should be found");
    }
}

// A list of misses must be neither read nor written through a link, and a damaged one must not
// hide an agent. No case may bring a warning either, since the list only saves work.
TEST_F(ZibFault, APlantedListOfMissesIsNeverFollowed) {
    const fs::path misses = sandbox.zibery() / ".session-misses";
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    fs::create_directory(elsewhere);
    const struct {
        std::string name;
        std::function<void()> plant;
    } cases[] = {
        {"link to a directory outside", [&] { fs::create_directory_symlink(elsewhere, misses); }},
        {"a file", [&] { write_file(misses, "not a directory"); }},
        {"a linked list",
         [&] {
             fs::create_directory(misses);
             fs::create_symlink(outside, misses / "list");
         }},
        {"garbage",
         [&] {
             fs::create_directory(misses);
             write_file(misses / "list", "zibery \xff\n" + std::string(kSession) + "\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(misses);
        c.plant();
        // The session belongs to no agent, so both runs take the path that deals with misses. The
        // second one meets whatever the first left in place of the planted entry.
        for (int prompt = 0; prompt < 2; ++prompt) {
            const ZibRun run = sandbox.hook_check("nobody's-session");
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.err, "");
        }
        // The garbage case names this very session as a miss under a broken first line. Hook-check
        // must still look for the agent, which the removal of .idle-ready proves.
        write_file(perch / ".idle-ready", "");
        EXPECT_EQ(sandbox.hook_check(kSession).exit_code, 0);
        EXPECT_FALSE(entry_exists(perch / ".idle-ready")) << "the agent is still found";
        EXPECT_TRUE(fs::is_empty(elsewhere));
        EXPECT_EQ(read_file(outside), "precious");
    }
}

TEST_F(ZibFault, LinksInPlaceOfMarkersAreReplacedNeverFollowed) {
    const struct {
        std::string name;
        fs::path target;
    } targets[] = {{"to a file outside", outside},
                   {"dangling", sandbox.root() / "created-through-link"}};
    for (const auto& t : targets) {
        SCOPED_TRACE(t.name);
        // Both links are planted afresh for each target, since the steps below replace them with
        // real files or remove them.
        for (const char* marker : {".idle-ready", ".has-messages"}) {
            fs::remove(perch / marker);
            fs::create_symlink(t.target, perch / marker);
        }
        ASSERT_EQ(sandbox.hook_idle(kSession).exit_code, 0);
        // symlink_status looks at the entry itself. A check that followed links would also accept
        // a link to outside.txt, which is a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(perch / ".idle-ready")));
        ASSERT_EQ(sandbox.deliver(kAgent, "s", "through a link?").exit_code, 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(perch / ".has-messages")));
        fs::remove(perch / ".idle-ready");
        // hook-idle has turned the earlier link into a real file, so a new one is planted to test
        // removal: hook-check must delete the link and leave its target alone.
        fs::create_symlink(t.target, perch / ".idle-ready");
        const ZibRun check = sandbox.hook_check(kSession);
        EXPECT_EQ(check.exit_code, 0) << check.err;
        EXPECT_FALSE(entry_exists(perch / ".idle-ready"));
        EXPECT_FALSE(entry_exists(perch / ".has-messages"));
        EXPECT_EQ(read_file(outside), "precious");
        EXPECT_FALSE(entry_exists(sandbox.root() / "created-through-link"));
    }
}

TEST_F(ZibFault, EntriesNamedLikeMessagesThatAreNoFilesAreMovedAsideOnceWithOneWarning) {
    const fs::path inbox = perch / "inbox";
    fs::create_symlink(outside, inbox / "1-1.msg");
    fs::create_directory(inbox / "2-1.msg");
    write_file(inbox / "2-1.msg" / "inside", "kept");
    // A FIFO with no writer blocks an ordinary open for reading, so hook-check must learn the type
    // of an entry before it reads it, or the prompt would hang.
    ASSERT_EQ(::mkfifo((inbox / "3-1.msg").c_str(), 0600), 0);
    // Takes the first name that the link 1-1.msg would be moved to, so the link has to end up with
    // the suffix .1 while the directory and the FIFO get the plain one.
    write_file(inbox / "1-1.msg.not-a-message", "an earlier one moved aside");
    sandbox.add_inbox_message(kAgent, "4", "real", "the real one");

    const ZibRun first = sandbox.hook_check(kSession);
    EXPECT_EQ(first.exit_code, 0);
    EXPECT_EQ(shown_messages(first.out), (std::vector<ShownMessage>{{"real", "the real one"}}));
    EXPECT_EQ(first.out.find("precious"), std::string::npos);
    const std::string prefix = "zib: warning: inbox entry " + inbox.string() + "/";
    EXPECT_EQ(first.err, prefix + "1-1.msg is a symbolic link, not a message file; moved it " +
                             "aside to " + inbox.string() + "/1-1.msg.not-a-message.1\n" + prefix +
                             "2-1.msg is a directory, not a message file; moved it " + "aside to " +
                             inbox.string() + "/2-1.msg.not-a-message\n" + prefix +
                             "3-1.msg is a FIFO, not a message file; moved it aside to " +
                             inbox.string() + "/3-1.msg.not-a-message\n");
    EXPECT_FALSE(entry_exists(perch / ".has-messages"));

    // Once only, and nothing lost: each entry is what it was, under its new name.
    const ZibRun second = sandbox.hook_check(kSession);
    EXPECT_EQ(second.exit_code, 0);
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "");
    // The link itself was renamed and not what it points at: under its new name it still leads to
    // the outside file.
    EXPECT_EQ(fs::read_symlink(inbox / "1-1.msg.not-a-message.1"), outside);
    EXPECT_EQ(read_file(inbox / "1-1.msg.not-a-message"), "an earlier one moved aside");
    EXPECT_EQ(read_file(inbox / "2-1.msg.not-a-message" / "inside"), "kept");
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(inbox / "3-1.msg.not-a-message")));
    EXPECT_EQ(read_file(outside), "precious");
}

TEST_F(ZibFault, APerchThatIsALinkOrGoneIsRefused) {
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    // The directory behind the link gets an inbox and the agent's own info.json, so it would pass
    // for a proper perch. The link is then the only reason left to refuse it.
    fs::create_directories(elsewhere / "inbox");
    fs::copy_file(perch / "info.json", elsewhere / "info.json");
    fs::remove_all(perch);
    fs::create_directory_symlink(elsewhere, perch);

    // A hook runs for sessions of all kinds, so finding no agent is a quiet success. Deliver was
    // told which agent to reach and has to fail with an error, or the sender would believe the
    // message was stored.
    const ZibRun idle = sandbox.hook_idle(kSession);
    EXPECT_EQ(idle.exit_code, 0) << "a linked perch claims no session";
    const ZibRun deliver = sandbox.deliver(kAgent, "s", "body");
    EXPECT_EQ(deliver.exit_code, 1);
    EXPECT_EQ(deliver.err, "zib: perch " + perch.string() +
                               " is not a directory (a symbolic link is refused)\n");
    // The two entries are the inbox and info.json made above; a third would mean that something
    // was written through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);

    // Removes just the link, so the perch is now missing altogether. The exit codes must be the
    // same as for the linked one.
    fs::remove(perch);
    EXPECT_EQ(sandbox.hook_check(kSession).exit_code, 0);
    EXPECT_EQ(sandbox.deliver(kAgent, "s", "body").exit_code, 1);
}

TEST(ZibLinkedHome, EveryLinkAboveThePerchIsFollowed) {
    // A home on another disk is commonly reached through a link, at any level above the perch.
    const char* const places[] = {"QEL_HOME", "HOME", "~/.qel", "zibery"};
    // Each round links a different level. The first two add a link beside the real directory and
    // change the environment to go through it; the last two move the real directory away and put a
    // link at its old path, so the environment can stay as it is.
    for (const std::string place : places) {
        SCOPED_TRACE("a symbolic link at " + place);
        Sandbox sandbox;
        sandbox.register_agent(kAgent, kSession);
        auto environment = sandbox.environment();
        if (place == "QEL_HOME") {
            fs::create_directory_symlink(sandbox.qel(), sandbox.root() / "qel-link");
            environment["QEL_HOME"] = (sandbox.root() / "qel-link").string();
        } else if (place == "HOME") {
            fs::create_directory_symlink(sandbox.home(), sandbox.root() / "home-link");
            // The whole map is replaced, so HOME is the only variable left and zib must work out
            // its directory from it. A remaining QEL_HOME could bypass the link.
            environment = {{"HOME", (sandbox.root() / "home-link").string()}};
        } else if (place == "~/.qel") {
            fs::rename(sandbox.qel(), sandbox.root() / "real-qel");
            fs::create_directory_symlink(sandbox.root() / "real-qel", sandbox.qel());
        } else {
            fs::rename(sandbox.zibery(), sandbox.root() / "real-zibery");
            fs::create_directory_symlink(sandbox.root() / "real-zibery", sandbox.zibery());
        }
        // The second round finds the spool that the first one made.
        for (const std::string body : {"first", "second"}) {
            const ZibRun deliver = run_zib({{"deliver", kAgent, "s"}, body, environment});
            ASSERT_EQ(deliver.exit_code, 0) << deliver.err;
            EXPECT_EQ(deliver.err, "");
            const ZibRun check = run_zib({{"hook-check"}, hook_json(kSession), environment});
            ASSERT_EQ(check.exit_code, 0) << check.err;
            EXPECT_EQ(check.err, "");
            EXPECT_EQ(shown_messages(check.out), (std::vector<ShownMessage>{{"s", body}}));
        }
        // The sandbox's own paths lead to the same perch in all four rounds, because the
        // directories either stayed in place or left a link behind. The messages sent through the
        // link can be checked here from the other side.
        EXPECT_TRUE(inbox_entries(sandbox.perch(kAgent)).empty());
        EXPECT_FALSE(entry_exists(sandbox.perch(kAgent) / "spool.db"));
    }
}

// A small tmpfs of its own, for a full disk or a read-only file system. Mounting needs
// privileges that a test machine may not grant; the tests that need one skip without it.
class TmpfsMount {
  public:
    // Does not throw when the mount is refused: the reason is kept, and the caller must ask
    // mounted() before using the directory, which otherwise is a plain one on the surrounding disk
    // with no size limit.
    TmpfsMount(const fs::path& where, const char* size) : where_(where) {
        fs::create_directories(where_);
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_not_ = std::strerror(errno);
        }
    }
    // Two copies would both unmount the same directory, so the object cannot be copied.
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount() {
        // Unmounts only what the constructor mounted. MNT_DETACH takes the mount out of the tree
        // at once even if something still has a file open there, so the directory can be cleaned
        // up afterwards.
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    // Switches the mounted file system in place and keeps its files. The kernel refuses to make it
    // read-only while a file on it is open for writing, so callers must check the result.
    bool set_read_only(bool read_only) {
        const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
        return ::mount("tmpfs", where_.c_str(), "tmpfs", flags, nullptr) == 0;
    }

  private:
    fs::path where_;
    bool mounted_ = false;
    std::string why_not_;
};

TEST(ZibFaultDisk, AFullDiskMakesDeliverFailAndLeavesNothingHalfWritten) {
    Sandbox outer;
    // The order of these objects matters at the end of the test: the inner sandbox goes first,
    // then the mount, then the outer sandbox whose directory holds the mount point.
    TmpfsMount disk(outer.root() / "disk", "1m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why_not();
    }
    Sandbox sandbox(outer.root() / "disk");
    const fs::path perch = sandbox.register_agent(kAgent, kSession);
    ASSERT_EQ(sandbox.deliver(kAgent, "s", "stored before the disk filled").exit_code, 0);
    const auto stored = inbox_entries(perch);
    ASSERT_EQ(stored.size(), 1u);

    // Fill the disk up to the last block.
    const fs::path filler = outer.root() / "disk" / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        // The flush after each block sends it to the file system at once, so a full disk ends the
        // loop through the state of the stream. Without it, blocks could sit in the buffer and the
        // failure would come later.
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    // 200000 bytes need 49 blocks of 4096 bytes, far more than the remainder the filler may have
    // left, so the message cannot fit by chance.
    const ZibRun deliver = sandbox.deliver(kAgent, "s", std::string(200000, 'm'));
    EXPECT_EQ(deliver.exit_code, 1);
    EXPECT_EQ(deliver.out, "");
    EXPECT_EQ(deliver.err, "zib: cannot store the message in " + (perch / "inbox").string() +
                               ": No space left on device\n");
    EXPECT_EQ(inbox_entries(perch), stored) << "no part of the message and no draft is left";

    // hook-check on the full disk: the message is shown and its file removed.
    const ZibRun check = sandbox.hook_check(kSession);
    // A full disk must not stop the drain: showing a message and removing its file has to work
    // with no free space, or the perch could not empty itself.
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(shown_messages(check.out),
              (std::vector<ShownMessage>{{"s", "stored before the disk filled"}}));
    EXPECT_TRUE(inbox_entries(perch).empty());
    fs::remove(filler);
    EXPECT_EQ(sandbox.deliver(kAgent, "s", "fits again").exit_code, 0);
}

TEST(ZibFaultDisk, AReadOnlyPerchGetsOneLineErrorsAndKeepsItsMessages) {
    Sandbox outer;
    TmpfsMount disk(outer.root() / "disk", "4m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why_not();
    }
    Sandbox sandbox(outer.root() / "disk");
    const fs::path perch = sandbox.register_agent(kAgent, kSession);
    ASSERT_EQ(sandbox.deliver(kAgent, "s", "waiting").exit_code, 0);
    // Gives hook-check something to remove besides the message, so it has a change to make on the
    // read-only file system.
    write_file(perch / ".idle-ready", "");
    ASSERT_TRUE(disk.set_read_only(true));

    const struct {
        std::string name;
        std::function<ZibRun()> run;
    } cases[] = {
        {"hook-check", [&] { return sandbox.hook_check(kSession); }},
        {"hook-idle", [&] { return sandbox.hook_idle(kSession); }},
        {"deliver", [&] { return sandbox.deliver(kAgent, "s", "more"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ZibRun run = c.run();
        EXPECT_EQ(run.exit_code, 1);
        // Hook-check cannot remove the message's file here, so it must not show it either;
        // otherwise the same message would appear at every prompt.
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("zib: ")) << run.err;
        // The failure may come from the system call or from SQLite, and each words it differently;
        // either text is accepted.
        EXPECT_TRUE(run.err.find("Read-only file system") != std::string::npos ||
                    run.err.find("readonly database") != std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    // The last hook-check has to remove the file it shows, so the disk must be writable again. The
    // message stored before the switch is still there and still announced.
    ASSERT_TRUE(disk.set_read_only(false));
    EXPECT_EQ(inbox_entries(perch).size(), 1u);
    EXPECT_TRUE(entry_exists(perch / ".has-messages"));
    EXPECT_EQ(shown_messages(sandbox.hook_check(kSession).out),
              (std::vector<ShownMessage>{{"s", "waiting"}}));
}

TEST(ZibFaultKill, HookChecksKilledAtRandomPointsLoseNothing) {
    Sandbox sandbox(memory_directory());
    const fs::path perch = sandbox.register_agent(kAgent, kSession);
    std::set<std::string> sent;
    write_file(perch / ".has-messages", "");
    {
        SpoolDb spool(perch / "spool.db");
        spool.create_table();
        // The 60 rows here and the 20 inbox files below make 80 distinct bodies, so the test can
        // compare what was sent with what was shown by body alone.
        for (int n = 0; n < 60; ++n) {
            const std::string body = "spooled-" + std::to_string(n);
            spool.insert("friend", body);
            sent.insert(body);
        }
    }
    for (int n = 0; n < 20; ++n) {
        const std::string body = "inboxed-" + std::to_string(n);
        sandbox.add_inbox_message(kAgent, std::to_string(1000 + n), "late", body);
        sent.insert(body);
    }
    // About two messages per drain, so there are many drains to interrupt.
    const std::map<std::string, std::string> limit{{"ZIB_MAX_OUTPUT_BYTES", "210"}};
    // A set, so a message shown twice counts once. A kill can fall between the output and its
    // commit, after which the next run rightly shows the same messages again; this test asks that
    // nothing is lost, not that nothing is repeated.
    std::set<std::string> shown;
    auto collect = [&](const ZibRun& run) {
        // A killed run may have got its output out whole before it died; a torn one is ignored.
        if (run.out.empty() || !run.out.ends_with("\n")) {
            return;
        }
        for (const auto& message : shown_messages(run.out)) {
            shown.insert(message.body);
        }
    };
    // The fixed seed repeats the sequence of delays from run to run. How far a process has got
    // when its kill arrives still depends on the machine.
    std::mt19937 random(20260101);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int killed = 0;
    for (int round = 0; round < 150; ++round) {
        ZibInvocation invocation{{"hook-check"}, hook_json(kSession), sandbox.environment(limit)};
        invocation.kill_after = std::chrono::microseconds(delay_us(random));
        const ZibRun run = run_zib(invocation);
        // Adds 1 for a run that the signal ended and 0 for one that finished before its delay, so
        // the total can be checked for not being zero.
        killed += run.signal == SIGKILL;
        collect(run);
    }
    // Bounded: a tool that shows the same files again and again must fail here, not hang.
    bool drained = false;
    // With 80 messages sent this allows at most 161 runs. Even a run that shows a single message
    // makes progress, so a working tool empties the perch well within that.
    for (std::size_t round = 0; round <= 2 * sent.size() && !drained; ++round) {
        const ZibRun run = sandbox.hook_check(kSession, limit);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        drained = run.out.empty();
        collect(run);
    }
    ASSERT_TRUE(drained) << "hook-check still had output after " << 2 * sent.size() << " rounds";
    EXPECT_GT(killed, 0);
    std::vector<std::string> never_shown;
    // set_difference needs both ranges sorted, which iterating a std::set guarantees. The result
    // is every body that was sent and not shown.
    std::set_difference(sent.begin(), sent.end(), shown.begin(), shown.end(),
                        std::back_inserter(never_shown));
    EXPECT_TRUE(never_shown.empty()) << "never shown: " << testing::PrintToString(never_shown);
    // Together with the empty difference above, equal sizes mean that the two sets are the same,
    // so no body was shown that had not been sent.
    EXPECT_EQ(shown.size(), sent.size());
    SpoolDb spool(perch / "spool.db");
    EXPECT_EQ(spool.count(0), 0);
    EXPECT_EQ(spool.integrity(), "ok");
    EXPECT_EQ(std::distance(fs::directory_iterator(perch / "inbox"), fs::directory_iterator()), 0);
}

TEST(ZibFaultKill, DeliversKilledAtRandomPointsLeaveNoMessageUnannounced) {
    // Whatever a killed deliver left, a message that the next hook-check shows was announced by
    // .has-messages, no draft is left in the inbox, and every deliver that exited 0 is shown.
    Sandbox sandbox(memory_directory());
    const fs::path perch = sandbox.register_agent(kAgent, kSession);
    std::mt19937 random(20260317);
    std::uniform_int_distribution<int> delay_us(0, 10000);
    std::set<std::string> confirmed;
    std::set<std::string> shown;
    int killed = 0;
    int stored_by_killed = 0;
    for (int round = 0; round < 300; ++round) {
        const std::string body = "message-" + std::to_string(round);
        ZibInvocation invocation{{"deliver", kAgent, "s"}, body, sandbox.environment()};
        // Delays from 0 to 10 ms are meant to spread the kills from before the deliver has done
        // anything to after it has finished.
        invocation.kill_after = std::chrono::microseconds(delay_us(random));
        const ZibRun deliver = run_zib(invocation);
        // A killed deliver promises nothing: its message may or may not be stored. One that ended
        // by itself must have exited with 0, and its message must then turn up in shown.
        if (deliver.signal == SIGKILL) {
            ++killed;
        } else {
            ASSERT_EQ(deliver.exit_code, 0) << deliver.err;
            confirmed.insert(body);
        }
        const auto entries = inbox_entries(perch);
        for (const auto& name : entries) {
            EXPECT_TRUE(name.ends_with(".msg")) << "left in the inbox: " << name;
        }
        // Must be read before the hook-check, which removes the marker.
        const bool announced = entry_exists(perch / ".has-messages");

        const ZibRun check = sandbox.hook_check(kSession);
        ASSERT_EQ(check.exit_code, 0) << check.err;
        if (!check.out.empty()) {
            // Only one direction is required. A marker without a message is allowed, since a
            // deliver may die after setting the marker and before storing anything; the hook-check
            // then shows nothing and clears it.
            EXPECT_TRUE(announced)
                << "round " << round << ": " << check.out << " was stored but not announced";
            for (const auto& message : shown_messages(check.out)) {
                EXPECT_TRUE(shown.insert(message.body).second) << message.body << " shown twice";
                // Every round drains the inbox, so a message shown now comes from this round's
                // deliver. If that one was killed, it had stored its message before it died.
                stored_by_killed += deliver.signal == SIGKILL;
            }
        }
        EXPECT_FALSE(entry_exists(perch / ".has-messages")) << "round " << round;
    }
    EXPECT_GT(killed, 0);
    std::vector<std::string> lost;
    // The difference is taken from the confirmed side, so messages of killed delivers that were
    // shown all the same do not count against the result.
    std::set_difference(confirmed.begin(), confirmed.end(), shown.begin(), shown.end(),
                        std::back_inserter(lost));
    EXPECT_TRUE(lost.empty()) << "confirmed but never shown: " << testing::PrintToString(lost);
    EXPECT_TRUE(inbox_entries(perch).empty());
    std::cout << "300 delivers, " << killed << " killed, " << stored_by_killed
              << " of those stored their message\n";
}

}  // namespace
}  // namespace zib_test
