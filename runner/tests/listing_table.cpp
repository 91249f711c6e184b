// A test executable whose table has the seven names of the hook-chain suite, each a test that
// passes at once, so that selection, shuffling, listing and the help can be shown through a real
// process without running the tool under test.
#include <string>
#include <vector>

#include "runner/test_descriptor.h"
#include "runner/test_main.h"

namespace {

// Each test is defined on a line of its own, its name in column 13, after "LISTED_TEST(".
#define LISTED_TEST(name) \
    void name() {}        \
    constexpr unsigned name##_line = __LINE__;

LISTED_TEST(full_hook_chain_deliver_check_idle)
LISTED_TEST(hook_check_clears_idle_ready)
LISTED_TEST(hook_check_drains_pending_message)
LISTED_TEST(hook_check_no_messages_returns_empty)
LISTED_TEST(hook_idle_leaves_messages_for_poll)
LISTED_TEST(hook_idle_sets_idle_ready)
LISTED_TEST(session_cache_populated_on_lookup)

runner::TestDescriptor listed(std::string name, unsigned line, void (*function)()) {
    runner::TestDescriptor test;
    test.source_path = "runner/tests/listing_table.cpp";
    test.start_line = line;
    test.start_col = 13;
    test.end_line = line;
    test.end_col = static_cast<unsigned>(13 + name.size());
    test.kind = runner::TestKind::integration;
    test.run = function;
    test.name = std::move(name);
    return test;
}

#define LISTED(name) listed(#name, name##_line, name)

}  // namespace

int main(int argc, char** argv) {
    runner::test_main(argc, argv,
                      {
                          LISTED(full_hook_chain_deliver_check_idle),
                          LISTED(hook_check_clears_idle_ready),
                          LISTED(hook_check_drains_pending_message),
                          LISTED(hook_check_no_messages_returns_empty),
                          LISTED(hook_idle_leaves_messages_for_poll),
                          LISTED(hook_idle_sets_idle_ready),
                          LISTED(session_cache_populated_on_lookup),
                      });
    return 0;
}
