// Checks of the suite's test table: its names and fields, and that every location points at the
// test function's name in the suite's source as it stands.
#include "hook_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace hook_chain {
namespace {

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. If the file does
// not open, the result is empty, and the range check on the line number in the location test then
// fails.
std::vector<std::string> source_lines() {
    std::ifstream in(HOOK_CHAIN_SOURCE);
    EXPECT_TRUE(in) << HOOK_CHAIN_SOURCE;
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Comparing whole vectors catches a missing, extra, renamed or misplaced test. The sort check is
// separate, so an edit that puts a new name in the wrong place in both the table and this list
// still fails.
TEST(HookChainTable, HoldsTheSevenTestsInByteOrder) {
    std::vector<std::string> names;
    for (const runner::TestDescriptor& test : hook_chain_tests()) {
        names.push_back(test.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{
                         "full_hook_chain_deliver_check_idle",
                         "hook_check_clears_idle_ready",
                         "hook_check_drains_pending_message",
                         "hook_check_no_messages_returns_empty",
                         "hook_idle_leaves_messages_for_poll",
                         "hook_idle_sets_idle_ready",
                         "session_cache_populated_on_lookup",
                     }));
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

// The trace adds the test's name to each failure, since the same checks run for every entry.
TEST(HookChainTable, EveryDescriptorIsAPlainIntegrationTest) {
    for (const runner::TestDescriptor& test : hook_chain_tests()) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.source_path, "tests/hook_chain.cpp");
        EXPECT_FALSE(test.ignore);
        EXPECT_FALSE(test.ignore_message.has_value());
        EXPECT_EQ(test.expected_failure.mode, runner::ExpectedFailure::Mode::none);
        EXPECT_FALSE(test.compile_fail);
        EXPECT_FALSE(test.compile_only);
        EXPECT_EQ(test.kind, runner::TestKind::integration);
        // An empty callable converts to false, so this shows that the entry has a function to run.
        EXPECT_TRUE(static_cast<bool>(test.run));
        EXPECT_FALSE(test.is_benchmark());
    }
}

// Lines and columns count from 1, and the end column is one past the name. A name of 25 characters
// starting in column 5 has end column 30, and substr(4, 25) yields it.
TEST(HookChainTable, LocationsPointAtEachTestFunctionsName) {
    std::vector<std::string> lines = source_lines();
    for (const runner::TestDescriptor& test : hook_chain_tests()) {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.end_line, test.start_line);
        EXPECT_EQ(test.end_col, test.start_col + test.name.size());
        // ASSERT and not EXPECT: the line number is used as an index below, and 0 minus 1 would
        // wrap round to a huge one.
        ASSERT_GE(test.start_line, 1u);
        ASSERT_LE(test.start_line, lines.size());
        ASSERT_GE(test.start_col, 1u);
        const std::string& line = lines[test.start_line - 1];
        // Keeps the substr() calls below within the line; a start beyond its end would throw.
        ASSERT_LE(test.end_col - 1, line.size()) << line;
        EXPECT_EQ(line.substr(test.start_col - 1, test.end_col - test.start_col), test.name)
            << line;
        // The whole name and a definition, not a prefix of a longer one or a mere mention.
        EXPECT_EQ(line.substr(0, test.start_col - 1), "HOOK_CHAIN_TEST(") << line;
        EXPECT_EQ(line.substr(test.end_col - 1), ") {") << line;
    }
}

// The reading order in the source differs from the byte order of the table, so it is listed here
// on its own; a test moved in the source needs its name moved here.
TEST(HookChainTable, TestFunctionsStandInTheSourceInTheirReadingOrder) {
    std::vector<runner::TestDescriptor> tests = hook_chain_tests();
    auto line_of = [&](const std::string& name) {
        auto test = std::find_if(tests.begin(), tests.end(),
                                 [&](const runner::TestDescriptor& t) { return t.name == name; });
        // An unknown name gives 0, below every real line, so the comparison in which it stands
        // second fails.
        return test == tests.end() ? 0u : test->start_line;
    };
    const std::vector<std::string> reading_order = {
        "hook_check_no_messages_returns_empty", "hook_check_drains_pending_message",
        "hook_check_clears_idle_ready",         "hook_idle_sets_idle_ready",
        "hook_idle_leaves_messages_for_poll",   "session_cache_populated_on_lookup",
        "full_hook_chain_deliver_check_idle",
    };
    // Comparing neighbours is enough: if each line is below the next, the whole list ascends.
    for (std::size_t i = 1; i < reading_order.size(); ++i) {
        EXPECT_LT(line_of(reading_order[i - 1]), line_of(reading_order[i])) << reading_order[i];
    }
}

}  // namespace
}  // namespace hook_chain
