// A test executable whose table has the seven names of the hook-chain suite, each a test that
// passes at once, so that selection, shuffling, listing and the help can be shown through a real
// process without running the tool under test. Its tests are integration tests, as the suite's
// are, so that its listings and reports read like the suite's own.
#include "runner/test_main.h"
#include "runner/test_table.h"

namespace {

// The golden listings pin where each name stands: the tests stand one a line from line 17 on,
// each name in column 13 after "RUNNER_TEST(". Adding anything above them moves every place in
// those files.
//
// The table below lists the same seven names in ascending byte order, which is also the order
// in which the tests are defined here.

RUNNER_TEST(full_hook_chain_deliver_check_idle) {}
RUNNER_TEST(hook_check_clears_idle_ready) {}
RUNNER_TEST(hook_check_drains_pending_message) {}
RUNNER_TEST(hook_check_no_messages_returns_empty) {}
RUNNER_TEST(hook_idle_leaves_messages_for_poll) {}
RUNNER_TEST(hook_idle_sets_idle_ready) {}
RUNNER_TEST(session_cache_populated_on_lookup) {}

// Every test of this table is an integration test, as the suite's are.
constexpr runner::TestEntry integration(runner::TestEntry entry) {
    return entry.of_kind(runner::TestKind::integration);
}

constexpr auto kTests = runner::test_table({
    integration(RUNNER_ENTRY(full_hook_chain_deliver_check_idle)),
    integration(RUNNER_ENTRY(hook_check_clears_idle_ready)),
    integration(RUNNER_ENTRY(hook_check_drains_pending_message)),
    integration(RUNNER_ENTRY(hook_check_no_messages_returns_empty)),
    integration(RUNNER_ENTRY(hook_idle_leaves_messages_for_poll)),
    integration(RUNNER_ENTRY(hook_idle_sets_idle_ready)),
    integration(RUNNER_ENTRY(session_cache_populated_on_lookup)),
});

}  // namespace

int main(int argc, char** argv) {
    runner::test_main(argc, argv, runner::describe(kTests));
    return 0;
}
