/*
 * Checks the perch's directory layout, the bytes of its info.json and the delivery of inbox
 * messages on real files, with a fresh sandbox home for each test that touches the disk. The
 * expected JSON is assembled as plain text rather than by the JSON library, so member order,
 * spacing and escapes are compared byte for byte. The failure tests first put an obstacle in the
 * way, then look for the path or the system's reason in the text that failure_message returns.
 */
#include "perch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "file_ops.h"
#include "sandbox_home.h"
#include "suite_test_support.h"

namespace hook_chain {
namespace {

using testing::failure_message;
using testing::read_bytes;

// Both arguments are pasted in as they are, so a caller must pass text already escaped for JSON: a
// name holding one quote has to arrive as backslash and quote. The pid is the caller's own, so the
// result matches only an info.json written by this same process.
std::string expected_info(const std::string& agent, const std::string& session_id) {
    return R"({"zib_id":")" + agent + R"(","started":"12:00:00 PDT","mode":"listen","pid":)" +
           std::to_string(getpid()) + R"(,"session_id":")" + session_id +
           R"(","state":"listener"})";
}

TEST(CreatePerch, LaysOutInboxInfoAndReady) {
    TempDir home = setup_home();
    std::filesystem::path perch = create_perch(home.path(), "msg-agent", "test-session-msg-002");

    EXPECT_EQ(perch, home.path() / ".qel" / "zibery" / "msg-agent");
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(perch)) {
        entries.push_back(entry.path().filename().string());
    }
    // A directory iterator gives entries in no set order. Comparing the whole sorted list also
    // catches a stray extra entry.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"inbox", "info.json", "ready"}));
    EXPECT_TRUE(std::filesystem::is_directory(perch / "inbox"));
    EXPECT_TRUE(std::filesystem::is_empty(perch / "inbox"));
    EXPECT_TRUE(std::filesystem::is_regular_file(perch / "ready"));
    EXPECT_EQ(std::filesystem::file_size(perch / "ready"), 0u);
    EXPECT_EQ(read_bytes(perch / "info.json"), expected_info("msg-agent", "test-session-msg-002"));
}

TEST(CreatePerch, InfoJsonKeepsItsMemberOrderAndNamesThisProcess) {
    TempDir home = setup_home();
    std::filesystem::path perch = create_perch(home.path(), "a", "s");
    // The ordered type keeps the members as they stand in the file; plain nlohmann::json would
    // sort them and put "mode" first.
    auto info = nlohmann::ordered_json::parse(read_bytes(perch / "info.json"));
    std::vector<std::string> keys;
    for (const auto& item : info.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"zib_id", "started", "mode", "pid", "session_id",
                                              "state"}));
    // An assertion that stops the test here, since get() on a string would throw instead of
    // reporting a mismatch.
    ASSERT_TRUE(info["pid"].is_number_unsigned());
    EXPECT_EQ(info["pid"].get<unsigned long>(), static_cast<unsigned long>(getpid()));
}

TEST(PerchInfoJson, EscapesWhatJsonRequiresAndKeepsUtf8) {
    struct Case {
        std::string agent;
        std::string written;
    };
    const Case cases[] = {
        {"plain-agent-1", "plain-agent-1"},
        {"quote\"back\\slash", "quote\\\"back\\\\slash"},
        {"line\nfeed\ttab\x01", "line\\nfeed\\ttab\\u0001"},
        {"\xc3\xa9l\xc3\xa8ve/\xe2\x9c\x93", "\xc3\xa9l\xc3\xa8ve/\xe2\x9c\x93"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(perch_info_json(c.agent, "s"), expected_info(c.written, "s")) << c.agent;
    }
}

TEST(CreatePerch, SecondCallReplacesInfoAndKeepsTheInbox) {
    TempDir home = setup_home();
    std::filesystem::path perch = create_perch(home.path(), "agent", "first-session");
    write_file(perch / "inbox" / "1-1.msg", "__REPLY_TO__:x\nbody");
    // Five bytes here make the later size check of 0 prove that the marker was rewritten, not just
    // left alone.
    write_file(perch / "ready", "stale");

    EXPECT_EQ(create_perch(home.path(), "agent", "second-session"), perch);
    EXPECT_EQ(read_bytes(perch / "info.json"), expected_info("agent", "second-session"));
    EXPECT_EQ(read_bytes(perch / "inbox" / "1-1.msg"), "__REPLY_TO__:x\nbody");
    EXPECT_EQ(std::filesystem::file_size(perch / "ready"), 0u);
}

TEST(CreatePerch, TwoAgentsSitSideBySide) {
    TempDir home = setup_home();
    std::filesystem::path first = create_perch(home.path(), "first", "s1");
    std::filesystem::path second = create_perch(home.path(), "second", "s2");
    EXPECT_EQ(first.parent_path(), second.parent_path());
    // Read only after both perches exist, so a second call that overwrote the first agent's file
    // would show.
    EXPECT_EQ(read_bytes(first / "info.json"), expected_info("first", "s1"));
    EXPECT_EQ(read_bytes(second / "info.json"), expected_info("second", "s2"));
}

TEST(CreatePerch, FailsWithTheCauseWhenThePerchCannotBeMade) {
    TempDir home = setup_home();
    std::filesystem::path zibery = home.path() / ".qel" / "zibery";
    // The obstacle sits two levels above the inbox, yet the message must name the inbox path that
    // was asked for.
    write_file(zibery, "a file where the directory should be");
    std::string message = failure_message([&] { create_perch(home.path(), "agent", "s"); });
    EXPECT_NE(message.find((zibery / "agent" / "inbox").string()), std::string::npos) << message;
    EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
}

TEST(CreatePerch, FailsWithTheCauseWhenInfoJsonCannotBeWritten) {
    TempDir home = setup_home();
    // This also creates the agent's directory, so making the inbox succeeds and the failure comes
    // from the next step, writing info.json.
    create_dirs(home.path() / ".qel" / "zibery" / "agent" / "info.json");  // a directory
    std::string message = failure_message([&] { create_perch(home.path(), "agent", "s"); });
    EXPECT_NE(message.find("info.json: Is a directory"), std::string::npos) << message;
}

TEST(WriteInboxMessage, PutsTheWholeFileInPlaceUnderItsName) {
    TempDir home = setup_home();
    std::filesystem::path perch = create_perch(home.path(), "agent", "s");
    write_inbox_message(perch, "7-99999.msg", "__REPLY_TO__:x\nbody");
    EXPECT_EQ(read_bytes(perch / "inbox" / "7-99999.msg"), "__REPLY_TO__:x\nbody");
    EXPECT_EQ(count_entries_with_extension(perch / "inbox", "msg"), 1u);
    EXPECT_EQ(count_entries_with_extension(perch / "inbox", "tmp"), 0u) << "nothing left behind";
}

TEST(WriteInboxMessage, FailsWithTheCause) {
    TempDir home = setup_home();
    std::filesystem::path perch = create_perch(home.path(), "agent", "s");
    // A regular file cannot be renamed onto a directory, so the temporary file is written and the
    // rename is what fails.
    create_dirs(perch / "inbox" / "8-1.msg" / "occupied");  // a directory that is not empty
    std::string message = failure_message([&] { write_inbox_message(perch, "8-1.msg", "body"); });
    EXPECT_NE(message.find("8-1.msg"), std::string::npos) << message;
    // With the inbox gone, the temporary file itself cannot be created, which covers the earlier
    // of the two steps.
    std::filesystem::remove_all(perch / "inbox");
    message = failure_message([&] { write_inbox_message(perch, "9-1.msg", "body"); });
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

}  // namespace
}  // namespace hook_chain
