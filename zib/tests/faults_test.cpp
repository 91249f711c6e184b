// zib against a hostile or broken perch: damaged spools, a spool held locked, a reader that
// goes away, stale or planted session caches, symbolic links in place of markers and inbox
// files. Each case ends with a one-line error or a defined quiet outcome; nothing is lost and
// nothing is written outside zibery.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <thread>

#include "sandbox.h"

namespace zib_test {
namespace {

constexpr const char* kSession = "test-session-fault-001";
constexpr const char* kAgent = "fault-agent";

class ZibFault : public testing::Test {
  protected:
    Sandbox sandbox;
    fs::path perch = sandbox.register_agent(kAgent, kSession);
    fs::path spool_path = perch / "spool.db";
    // A file outside zibery that links point at; it must never change.
    fs::path outside = sandbox.root() / "outside.txt";

    void SetUp() override { write_file(outside, "precious"); }

    void seed(const std::string& body) {
        SpoolDb spool(spool_path);
        spool.create_table();
        spool.insert("friend", body);
    }
};

TEST_F(ZibFault, ASpoolThatIsNotADatabaseFailsCleanlyAndLosesNothing) {
    write_file(spool_path, std::string(4096, 'J'));
    const fs::path message = sandbox.add_inbox_message(kAgent, "1", "late", "waiting");
    write_file(perch / ".has-messages", "");

    const ZibRun check = sandbox.hook_check(kSession);
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err,
              "zib: cannot open spool " + spool_path.string() + ": file is not a database\n");
    EXPECT_TRUE(entry_exists(message)) << "the inbox message stays for a later drain";
    EXPECT_TRUE(entry_exists(perch / ".has-messages")) << "the marker is put back";

    const ZibRun deliver = sandbox.deliver(kAgent, "s", "body");
    EXPECT_EQ(deliver.exit_code, 1);
    EXPECT_EQ(deliver.err,
              "zib: cannot open spool " + spool_path.string() + ": file is not a database\n");
    EXPECT_EQ(read_file(spool_path), std::string(4096, 'J'));
}

TEST_F(ZibFault, AnEmptySpoolFileOrOneWithoutTheTableHoldsNothing) {
    write_file(spool_path, "");
    sandbox.add_inbox_message(kAgent, "1", "late", "inbox still works");
    const ZibRun run = sandbox.hook_check(kSession);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(shown_messages(run.out), (std::vector<ShownMessage>{{"late", "inbox still works"}}));
    EXPECT_EQ(fs::file_size(spool_path), 0u) << "hook-check does no schema work";
    ASSERT_EQ(sandbox.deliver(kAgent, "s", "now there is a table").exit_code, 0);
    EXPECT_EQ(SpoolDb(spool_path).count(0), 1);
}

TEST_F(ZibFault, ASpoolLockedForAWhileIsWaitedFor) {
    seed("held up");
    SpoolDb holder(spool_path);
    holder.execute("BEGIN EXCLUSIVE");
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        holder.execute("COMMIT");
    });
    const ZibRun check = sandbox.hook_check(kSession);
    const ZibRun deliver = sandbox.deliver(kAgent, "s", "after the lock");
    release.join();
    EXPECT_EQ(check.exit_code, 0) << check.err;
    EXPECT_EQ(shown_messages(check.out), (std::vector<ShownMessage>{{"friend", "held up"}}));
    EXPECT_EQ(deliver.exit_code, 0) << deliver.err;
    SpoolDb spool(spool_path);
    EXPECT_EQ(spool.count(1), 1);
    EXPECT_EQ(spool.count(0), 1);
}

TEST_F(ZibFault, AReaderThatGoesAwayLeavesEveryMessagePending) {
    seed("nobody read me");
    const fs::path message = sandbox.add_inbox_message(kAgent, "1", "late", "nor me");
    write_file(perch / ".has-messages", "");
    ZibInvocation invocation{{"hook-check"}, hook_json(kSession), sandbox.environment()};
    invocation.close_output_early = true;
    const ZibRun run = run_zib(invocation);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.err, "zib: cannot write the hook output: Broken pipe\n");
    EXPECT_EQ(SpoolDb(spool_path).count(0), 1);
    EXPECT_TRUE(entry_exists(message));
    EXPECT_TRUE(entry_exists(perch / ".has-messages"));

    const ZibRun retry = sandbox.hook_check(kSession);
    EXPECT_EQ(shown_messages(retry.out),
              (std::vector<ShownMessage>{{"friend", "nobody read me"}, {"late", "nor me"}}));
}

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
        fs::remove_all(cache);
        c.plant();
        write_file(perch / ".idle-ready", "");
        const ZibRun run = sandbox.hook_check(kSession);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        EXPECT_FALSE(entry_exists(perch / ".idle-ready")) << "the right agent was found";
        EXPECT_TRUE(entry_exists(sandbox.perch("other-agent") / "ready"));
        if (c.name != "directory") {  // a directory cannot be renamed over; it stays a miss
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache)));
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
    holder.execute("BEGIN IMMEDIATE");
    for (const int delay_ms : {1, 50, 300}) {
        ZibInvocation invocation{{"hook-check"}, hook_json(kSession), sandbox.environment()};
        invocation.kill_after = std::chrono::milliseconds(delay_ms);
        const ZibRun run = run_zib(invocation);
        EXPECT_EQ(run.signal, SIGKILL) << run.err;
        EXPECT_TRUE(entry_exists(perch / ".has-messages")) << "killed after " << delay_ms << " ms";
    }
    holder.execute("ROLLBACK");
    EXPECT_EQ(shown_messages(sandbox.hook_check(kSession).out),
              (std::vector<ShownMessage>{{"friend", "waiting through the kill"}}));
    EXPECT_FALSE(entry_exists(perch / ".has-messages"));
}

TEST_F(ZibFault, AnInboxFileTooLargeIsMovedAsideOnceWithOneWarning) {
    const fs::path inbox = perch / "inbox";
    const std::string too_large(16 * 1024 * 1024 + 1, 'L');
    write_file(inbox / "1-1.msg", too_large);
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
    write_file(inbox / "1-1.msg", too_large);
    const ZibRun third = sandbox.hook_check(kSession);
    EXPECT_NE(third.err.find("moved it aside to " + (inbox / "1-1.msg.too-large.1").string()),
              std::string::npos)
        << third.err;
    EXPECT_TRUE(entry_exists(inbox / "1-1.msg.too-large"));
    EXPECT_EQ(read_file(inbox / "2-1.msg.too-large"), "an earlier one moved aside");
}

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
        for (int prompt = 0; prompt < 2; ++prompt) {
            const ZibRun run = sandbox.hook_check("nobody's-session");
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.err, "");
        }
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
        for (const char* marker : {".idle-ready", ".has-messages"}) {
            fs::remove(perch / marker);
            fs::create_symlink(t.target, perch / marker);
        }
        ASSERT_EQ(sandbox.hook_idle(kSession).exit_code, 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(perch / ".idle-ready")));
        ASSERT_EQ(sandbox.deliver(kAgent, "s", "through a link?").exit_code, 0);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(perch / ".has-messages")));
        fs::remove(perch / ".idle-ready");
        fs::create_symlink(t.target, perch / ".idle-ready");
        const ZibRun check = sandbox.hook_check(kSession);
        EXPECT_EQ(check.exit_code, 0) << check.err;
        EXPECT_FALSE(entry_exists(perch / ".idle-ready"));
        EXPECT_FALSE(entry_exists(perch / ".has-messages"));
        EXPECT_EQ(read_file(outside), "precious");
        EXPECT_FALSE(entry_exists(sandbox.root() / "created-through-link"));
    }
}

TEST_F(ZibFault, LinkedOrStrangeInboxEntriesAreSkippedWithAWarning) {
    fs::create_symlink(outside, perch / "inbox" / "1-1.msg");
    fs::create_directory(perch / "inbox" / "2-1.msg");
    sandbox.add_inbox_message(kAgent, "3", "real", "the real one");
    const ZibRun run = sandbox.hook_check(kSession);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(shown_messages(run.out), (std::vector<ShownMessage>{{"real", "the real one"}}));
    EXPECT_EQ(run.out.find("precious"), std::string::npos);
    EXPECT_NE(run.err.find("zib: warning: skipping inbox file " +
                           (perch / "inbox" / "1-1.msg").string() + ": it is a symbolic link\n"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("2-1.msg: it is not a regular file\n"), std::string::npos) << run.err;
    EXPECT_TRUE(entry_exists(perch / "inbox" / "1-1.msg")) << "never deleted unread";
    EXPECT_EQ(read_file(outside), "precious");
}

TEST_F(ZibFault, APerchThatIsALinkOrGoneIsRefused) {
    const fs::path elsewhere = sandbox.root() / "elsewhere";
    fs::create_directories(elsewhere / "inbox");
    fs::copy_file(perch / "info.json", elsewhere / "info.json");
    fs::remove_all(perch);
    fs::create_directory_symlink(elsewhere, perch);

    const ZibRun idle = sandbox.hook_idle(kSession);
    EXPECT_EQ(idle.exit_code, 0) << "a linked perch claims no session";
    const ZibRun deliver = sandbox.deliver(kAgent, "s", "body");
    EXPECT_EQ(deliver.exit_code, 1);
    EXPECT_EQ(deliver.err, "zib: perch " + perch.string() +
                               " is not a directory (a symbolic link is refused)\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 2);

    fs::remove(perch);
    EXPECT_EQ(sandbox.hook_check(kSession).exit_code, 0);
    EXPECT_EQ(sandbox.deliver(kAgent, "s", "body").exit_code, 1);
}

TEST_F(ZibFault, ASpoolThatIsALinkIsRefused) {
    const fs::path real = sandbox.root() / "real.db";
    {
        SpoolDb spool(real);
        spool.create_table();
        spool.insert("friend", "behind a link");
    }
    fs::create_symlink(real, spool_path);
    const ZibRun check = sandbox.hook_check(kSession);
    EXPECT_EQ(check.exit_code, 1);
    EXPECT_TRUE(check.err.starts_with("zib: cannot open spool " + spool_path.string()))
        << check.err;
    const ZibRun deliver = sandbox.deliver(kAgent, "s", "body");
    EXPECT_EQ(deliver.exit_code, 1);
    EXPECT_EQ(SpoolDb(real).count(0), 1);
    EXPECT_EQ(SpoolDb(real).count(1), 0);
}

TEST(ZibLinkedHome, EveryLinkAboveThePerchIsFollowed) {
    // A home on another disk is commonly reached through a link, at any level above the perch.
    const char* const places[] = {"QEL_HOME", "HOME", "~/.qel", "zibery"};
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
        SpoolDb spool(sandbox.perch(kAgent) / "spool.db");
        EXPECT_EQ(spool.count(1), 2);
        EXPECT_EQ(spool.count(0), 0);
    }
}

// A small tmpfs of its own, for a full disk or a read-only file system. Mounting needs
// privileges that a test machine may not grant; the tests that need one skip without it.
class TmpfsMount {
  public:
    TmpfsMount(const fs::path& where, const char* size) : where_(where) {
        fs::create_directories(where_);
        const std::string options = std::string("size=") + size + ",mode=0755";
        if (::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            why_not_ = std::strerror(errno);
        }
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;
    ~TmpfsMount() {
        if (mounted_) {
            ::umount2(where_.c_str(), MNT_DETACH);
        }
    }
    bool mounted() const { return mounted_; }
    const std::string& why_not() const { return why_not_; }
    bool set_read_only(bool read_only) {
        const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
        return ::mount("tmpfs", where_.c_str(), "tmpfs", flags, nullptr) == 0;
    }

  private:
    fs::path where_;
    bool mounted_ = false;
    std::string why_not_;
};

TEST(ZibFaultDisk, AFullDiskMakesDeliverFailAndKeepsTheSpoolWhole) {
    Sandbox outer;
    TmpfsMount disk(outer.root() / "disk", "1m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.why_not();
    }
    Sandbox sandbox(outer.root() / "disk");
    const fs::path perch = sandbox.register_agent(kAgent, kSession);
    ASSERT_EQ(sandbox.deliver(kAgent, "s", "stored before the disk filled").exit_code, 0);

    // Fill the disk up to the last block.
    const fs::path filler = outer.root() / "disk" / "filler";
    {
        std::ofstream out(filler, std::ios::binary);
        const std::string block(4096, 'f');
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
    }
    const ZibRun deliver = sandbox.deliver(kAgent, "s", std::string(200000, 'm'));
    EXPECT_EQ(deliver.exit_code, 1);
    EXPECT_EQ(deliver.out, "");
    EXPECT_TRUE(deliver.err.starts_with("zib: cannot store the message in " +
                                        (perch / "spool.db").string() + ": "))
        << deliver.err;
    EXPECT_NE(deliver.err.find("full"), std::string::npos) << deliver.err;
    EXPECT_EQ(deliver.err.find('\n'), deliver.err.size() - 1);

    // hook-check on the full disk: the message is shown and marked, or stays pending; never lost.
    const ZibRun check = sandbox.hook_check(kSession);
    fs::remove(filler);
    SpoolDb spool(perch / "spool.db");
    EXPECT_EQ(spool.integrity(), "ok");
    const auto rows = spool.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].body, "stored before the disk filled");
    if (check.exit_code == 0) {
        EXPECT_EQ(rows[0].delivered, 1);
    } else {
        EXPECT_EQ(rows[0].delivered, 0) << check.err;
    }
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
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.starts_with("zib: ")) << run.err;
        EXPECT_TRUE(run.err.find("Read-only file system") != std::string::npos ||
                    run.err.find("readonly database") != std::string::npos)
            << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    ASSERT_TRUE(disk.set_read_only(false));
    SpoolDb spool(perch / "spool.db");
    EXPECT_EQ(spool.count(0), 1);
    EXPECT_EQ(spool.integrity(), "ok");
    EXPECT_TRUE(entry_exists(perch / ".has-messages"));
}

TEST(ZibFaultKill, HookChecksKilledAtRandomPointsLoseNothing) {
    Sandbox sandbox(memory_directory());
    const fs::path perch = sandbox.register_agent(kAgent, kSession);
    std::set<std::string> sent;
    {
        SpoolDb spool(perch / "spool.db");
        spool.create_table();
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
    std::mt19937 random(20260101);
    std::uniform_int_distribution<int> delay_us(0, 4000);
    int killed = 0;
    for (int round = 0; round < 150; ++round) {
        ZibInvocation invocation{{"hook-check"}, hook_json(kSession), sandbox.environment(limit)};
        invocation.kill_after = std::chrono::microseconds(delay_us(random));
        const ZibRun run = run_zib(invocation);
        killed += run.signal == SIGKILL;
        collect(run);
    }
    // Bounded: a tool that shows the same files again and again must fail here, not hang.
    bool drained = false;
    for (std::size_t round = 0; round <= 2 * sent.size() && !drained; ++round) {
        const ZibRun run = sandbox.hook_check(kSession, limit);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        drained = run.out.empty();
        collect(run);
    }
    ASSERT_TRUE(drained) << "hook-check still had output after " << 2 * sent.size() << " rounds";
    EXPECT_GT(killed, 0);
    std::vector<std::string> never_shown;
    std::set_difference(sent.begin(), sent.end(), shown.begin(), shown.end(),
                        std::back_inserter(never_shown));
    EXPECT_TRUE(never_shown.empty()) << "never shown: " << testing::PrintToString(never_shown);
    EXPECT_EQ(shown.size(), sent.size());
    SpoolDb spool(perch / "spool.db");
    EXPECT_EQ(spool.count(0), 0);
    EXPECT_EQ(spool.integrity(), "ok");
    EXPECT_EQ(std::distance(fs::directory_iterator(perch / "inbox"), fs::directory_iterator()), 0);
}

}  // namespace
}  // namespace zib_test
