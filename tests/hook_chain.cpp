// The hook-chain suite: seven tests that run the zib executable the way the coding assistant runs
// it from its hooks, each in a sandbox home of its own, and check its exit code, its output, the
// marker files of the agent's perch, the session cache and the spool rows. The fixtures and the
// driver live beside this file; this file holds the tests, their table and the entry point.
//
// Each test checks in a fixed order and stops at the first check that fails; a fixture or driver
// step that fails stops it too, and the sandbox home goes with it either way.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exit_cleanup.h"
#include "file_ops.h"
#include "hook_driver.h"
#include "kept_homes.h"
#include "perch.h"
#include "runner/assertions.h"
#include "runner/test_main.h"
#include "runner/test_table.h"
#include "sandbox_home.h"
#include "spool_fixture.h"
#include "suite_settings.h"
#include "white_space.h"

namespace hook_chain {
namespace {

// The name of the inbox file that holds a message written now: <nanoseconds since the epoch>
// -<number>.msg.
std::string inbox_file_name(unsigned number) {
    // The system clock and not a steady one, because the name needs time counted from the epoch.
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    // The cast below would turn a negative count into a huge number: -1 would become
    // 18446744073709551615.
    if (nanoseconds < 0) {
        runner::fail("system clock reads earlier than the Unix epoch");
    }
    // With 1700000000000000000 nanoseconds and number 99999 the name is
    // "1700000000000000000-99999.msg".
    return std::to_string(static_cast<std::uint64_t>(nanoseconds)) + "-" + std::to_string(number) +
           ".msg";
}

// The session id passed to create_perch is passed again to the hook run, so that the hook can find
// this perch. Every test below pairs the two in the same way and uses an id of its own.
RUNNER_TEST(hook_check_no_messages_returns_empty) {
    TempDir home = setup_home();
    create_perch(home.path(), "empty-agent", "test-session-empty-001");

    HookOutput out = run_hook_check(home.path(), "test-session-empty-001");

    runner::assert_eq(out.exit_code, 0, "hook-check should always exit 0");
    // Trimmed first, so output of nothing but white space still counts as empty.
    TEST_ASSERT(trim_white_space(out.stdout).empty(),
                "hook-check with no messages should produce empty stdout, got: " + out.stdout);
}

// Puts the message straight into the spool, without a deliver run, so that a failure here points
// at the draining side. The checks then cover both what the hook prints and the state it leaves on
// disk.
RUNNER_TEST(hook_check_drains_pending_message) {
    TempDir home = setup_home();
    std::filesystem::path perch = create_perch(home.path(), "msg-agent", "test-session-msg-002");
    std::filesystem::path spool = perch / "spool.db";
    seed_spool(spool);
    // Set by hand alongside the seeded row. It also gives the later check for its absence a
    // meaning, since the file is known to have existed before the run.
    write_file(perch / ".has-messages", "");

    HookOutput out = run_hook_check(home.path(), "test-session-msg-002");

    runner::assert_eq(out.exit_code, 0, "hook-check should always exit 0");
    // The three searches look for substrings only, so the layout of the JSON around them may
    // change without breaking the test.
    TEST_ASSERT(out.stdout.find("hookSpecificOutput") != std::string::npos,
                "hook-check should output hookSpecificOutput JSON, got: " + out.stdout);
    // This text has to stay in step with the message that seed_spool stores.
    TEST_ASSERT(out.stdout.find("Hello from integration test") != std::string::npos,
                "hook-check should include message body in output, got: " + out.stdout);
    TEST_ASSERT(out.stdout.find("zib_messages") != std::string::npos,
                "hook-check should wrap messages in zib_messages XML, got: " + out.stdout);
    TEST_ASSERT(!path_exists(perch / ".has-messages"),
                ".has-messages sentinel should be cleared after hook-check drain");

    // Opened only after the hook has ended, so the counts show the spool as that run left it.
    SpoolReader reader(spool);
    // The two counts work together: a row that was deleted instead of marked would leave 0
    // pending, but also 0 delivered.
    runner::assert_eq(reader.delivered_count(), std::int64_t{1},
                      "spool message should be marked delivered after hook-check");
    runner::assert_eq(reader.pending_count(), std::int64_t{0},
                      "no pending messages should remain after hook-check");
}

RUNNER_TEST(hook_check_clears_idle_ready) {
    TempDir home = setup_home();
    std::filesystem::path perch = create_perch(home.path(), "idle-agent", "test-session-idle-003");
    write_file(perch / ".idle-ready", "");
    // Confirms the starting state; without it, the file's absence after the run would not prove
    // that the hook removed it.
    TEST_ASSERT(path_exists(perch / ".idle-ready"));

    HookOutput out = run_hook_check(home.path(), "test-session-idle-003");

    runner::assert_eq(out.exit_code, 0);
    TEST_ASSERT(!path_exists(perch / ".idle-ready"),
                ".idle-ready should be cleared by hook-check (agent is busy)");
}

// The reverse of the test before: the marker must be absent at first and present after the run.
RUNNER_TEST(hook_idle_sets_idle_ready) {
    TempDir home = setup_home();
    std::filesystem::path perch =
        create_perch(home.path(), "idle-set-agent", "test-session-idle-004");
    // If the perch fixture ever came to create this marker, the final check would pass without the
    // hook doing anything, so that is ruled out here.
    TEST_ASSERT(!path_exists(perch / ".idle-ready"));

    HookOutput out = run_hook_idle(home.path(), "test-session-idle-004");

    runner::assert_eq(out.exit_code, 0, "hook-idle should always exit 0");
    TEST_ASSERT(path_exists(perch / ".idle-ready"), ".idle-ready should be set by hook-idle");
}

RUNNER_TEST(hook_idle_leaves_messages_for_poll) {
    TempDir home = setup_home();
    std::filesystem::path perch =
        create_perch(home.path(), "idle-drain-agent", "test-session-idle-drain-005");
    // This message goes into the perch's inbox directory as a file, not into the spool. The name
    // must end in ".msg", or the count below would not see it.
    write_inbox_message(perch, inbox_file_name(99999),
                        "__REPLY_TO__:late-sender\nLate message for idle drain");

    HookOutput out = run_hook_idle(home.path(), "test-session-idle-drain-005");

    runner::assert_eq(out.exit_code, 0);
    // Not trimmed, unlike the check in the first test: even a single newline on standard output
    // fails here.
    TEST_ASSERT(
        out.stdout.empty(),
        "hook-idle should produce no stdout (Stop has no hookSpecificOutput), got: " + out.stdout);
    // Counts by extension and not by name, so what matters is that one ".msg" entry is still
    // there. A message taken out of the inbox, or renamed to another extension, would give 0.
    runner::assert_eq(count_entries_with_extension(perch / "inbox", "msg"), std::size_t{1},
                      "inbox message should remain for poll to deliver");
    TEST_ASSERT(path_exists(perch / ".idle-ready"),
                ".idle-ready should be set after hook-idle completes");
}

RUNNER_TEST(session_cache_populated_on_lookup) {
    TempDir home = setup_home();
    create_perch(home.path(), "cache-agent", "test-session-cache-006");
    std::filesystem::path cache = home.path() / ".qel" / "zibery" / ".session-cache";
    // Shows that creating the perch does not write the cache, so its later presence is the work of
    // the hook run.
    TEST_ASSERT(!path_exists(cache), "session cache should not pre-exist");

    HookOutput out = run_hook_check(home.path(), "test-session-cache-006");

    runner::assert_eq(out.exit_code, 0);
    TEST_ASSERT(path_exists(cache), "session cache should be populated after hook-check lookup");
    // Fails the test by itself if the cache cannot be read or is not valid UTF-8.
    std::string text = read_utf8_file(cache);
    // The id and the agent name are searched for separately, so the test does not depend on their
    // order or on what separates them.
    TEST_ASSERT(text.find("test-session-cache-006") != std::string::npos,
                "session cache should contain the session_id, got: " + text);
    TEST_ASSERT(text.find("cache-agent") != std::string::npos,
                "session cache should map session_id to zib_id, got: " + text);
}

// Runs three commands in turn against one home, each starting from the files the one before it
// left: deliver sets the marker, hook-check prints the message and clears the marker, hook-idle
// must not print it again. The order of the steps is therefore part of the test.
RUNNER_TEST(full_hook_chain_deliver_check_idle) {
    TempDir home = setup_home();
    std::filesystem::path perch =
        create_perch(home.path(), "chain-agent", "test-session-chain-007");

    Command deliver = zib_command(home.path());
    // "chain-agent" must be the name given to create_perch above, since the marker is looked for
    // in that perch.
    deliver.args = {"deliver", "chain-agent", "test-sender"};
    HookOutput delivered = run_zib_command(deliver, "Chain test message\n", "deliver");
    runner::assert_eq(delivered.exit_code, 0, "deliver should exit 0, stderr: " + delivered.stderr);
    // Here the marker comes from the program itself; the drain test writes it by hand.
    TEST_ASSERT(path_exists(perch / ".has-messages"), ".has-messages should be set after deliver");

    HookOutput check = run_hook_check(home.path(), "test-session-chain-007");
    runner::assert_eq(check.exit_code, 0);
    TEST_ASSERT(check.stdout.find("Chain test message") != std::string::npos,
                "hook-check should output the delivered message, got: " + check.stdout);
    TEST_ASSERT(!path_exists(perch / ".has-messages"));
    // Also the baseline for the last check: the idle marker is still absent after hook-check, so
    // hook-idle must be what creates it.
    TEST_ASSERT(!path_exists(perch / ".idle-ready"));

    HookOutput idle = run_hook_idle(home.path(), "test-session-chain-007");
    runner::assert_eq(idle.exit_code, 0);
    // Looks only for the message text; that standard output is wholly empty is the concern of the
    // inbox test above.
    TEST_ASSERT(idle.stdout.find("Chain test message") == std::string::npos,
                "hook-idle should NOT re-output already drained messages");
    TEST_ASSERT(path_exists(perch / ".idle-ready"), ".idle-ready should be set after hook-idle");
}

// The seven tests in ascending byte order of their names; the runner reports the place of each
// test's name in this file.
constexpr auto kTests = runner::test_table({
    RUNNER_ENTRY(full_hook_chain_deliver_check_idle).of_kind(runner::TestKind::integration),
    RUNNER_ENTRY(hook_check_clears_idle_ready).of_kind(runner::TestKind::integration),
    RUNNER_ENTRY(hook_check_drains_pending_message).of_kind(runner::TestKind::integration),
    RUNNER_ENTRY(hook_check_no_messages_returns_empty).of_kind(runner::TestKind::integration),
    RUNNER_ENTRY(hook_idle_leaves_messages_for_poll).of_kind(runner::TestKind::integration),
    RUNNER_ENTRY(hook_idle_sets_idle_ready).of_kind(runner::TestKind::integration),
    RUNNER_ENTRY(session_cache_populated_on_lookup).of_kind(runner::TestKind::integration),
});

}  // namespace
}  // namespace hook_chain

int main(int argc, char** argv) {
    hook_chain::install_suite_settings_or_exit();
    // Has to come before the runner starts, so that the clean-up is registered before a test can
    // start a child or make a directory.
    hook_chain::install_exit_cleanup();
    std::vector<runner::TestDescriptor> tests = runner::describe(hook_chain::kTests);
    // Must precede the call below, which moves from `tests` and leaves nothing to rely on in it.
    hook_chain::set_suite_tests(tests);
    runner::test_main(argc, argv, std::move(tests));
    return 0;
}
