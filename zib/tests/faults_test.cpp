// zib against a hostile or broken perch: damaged spools, a spool held locked, a reader that
// goes away, stale or planted session caches, symbolic links in place of markers and inbox
// files. Each case ends with a one-line error or a defined quiet outcome; nothing is lost and
// nothing is written outside zibery.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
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
              "zib: cannot read spool " + spool_path.string() + ": file is not a database\n");
    EXPECT_TRUE(entry_exists(message)) << "the inbox message stays for a later drain";
    EXPECT_TRUE(entry_exists(perch / ".has-messages")) << "the marker is put back";

    const ZibRun deliver = sandbox.deliver(kAgent, "s", "body");
    EXPECT_EQ(deliver.exit_code, 1);
    EXPECT_EQ(deliver.err, "zib: cannot store the message in " + spool_path.string() +
                               ": file is not a database\n");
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

}  // namespace
}  // namespace zib_test
