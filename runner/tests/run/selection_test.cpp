// Choosing tests: filters, skips, the expected-failure exclusion and the ignored-test options,
// over a small table that has an ignored test, tests that expect failures and a benchmark.
#include "run/selection.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

// Runs select_tests over a small table and checks which tests come back, in what order and with
// which ignore flags. Each parameterized case edits a default RunOptions through its callback, and
// selected_names flattens the selection into one string, so a single comparison covers all three.
// The last test compares the returned descriptors with the table they came from. Expected strings
// spell out the names in table order, and that last test indexes entry 1, so a new or moved entry
// here means updating both.
std::vector<TestDescriptor> fixture_table() {
    auto test = [](std::string name) {
        TestDescriptor d;
        d.name = std::move(name);
        d.run = [] {};
        return d;
    };
    std::vector<TestDescriptor> table;
    table.push_back(test("alpha::fast"));
    table.push_back(test("alpha::slow"));
    table.back().ignore = true;
    table.back().ignore_message = "takes a minute";
    table.push_back(test("beta::fails"));
    table.back().expected_failure.mode = ExpectedFailure::Mode::any;
    table.push_back(test("beta::fails_with_text"));
    table.back().expected_failure = {ExpectedFailure::Mode::containing, "boom"};
    table.push_back(test("beta::measure"));
    // This entry keeps the empty run function from the helper and gains a bench function too; the
    // cases expect it to be selected like a plain test.
    table.back().bench = [](Bencher&) {};
    table.push_back(test("gamma"));
    return table;
}

// "name" for a selected test, "name(ignored)" when its ignore flag is still set.
std::string selected_names(const RunOptions& options) {
    std::string names;
    for (const TestDescriptor& test : select_tests(options, fixture_table())) {
        // The separator goes before each name but the first, so an empty selection gives "", which
        // is what the cases that match nothing expect.
        names += (names.empty() ? "" : " ") + test.name + (test.ignore ? "(ignored)" : "");
    }
    return names;
}

struct SelectionCase {
    std::string what;
    std::function<void(RunOptions&)> options;
    std::string expected;
};

class SelectionTest : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTest, KeepsTableOrder) {
    RunOptions options;
    GetParam().options(options);
    EXPECT_EQ(selected_names(options), GetParam().expected) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SelectionTest,
    ::testing::Values(
        SelectionCase{"everything", [](RunOptions&) {},
                      "alpha::fast alpha::slow(ignored) beta::fails beta::fails_with_text "
                      "beta::measure gamma"},
        SelectionCase{"substring filter", [](RunOptions& o) { o.filters = {"::f"}; },
                      "alpha::fast beta::fails beta::fails_with_text"},
        SelectionCase{"any of several filters, each test once",
                      [](RunOptions& o) {
                          // Every name contains "a", and "gamma" and both alpha tests match two
                          // filters. The result still lists each test once and in table order,
                          // although "gamma" is the first filter.
                          o.filters = {"gamma", "alpha", "a"};
                      },
                      "alpha::fast alpha::slow(ignored) beta::fails beta::fails_with_text "
                      "beta::measure gamma"},
        SelectionCase{"filters are case-sensitive", [](RunOptions& o) { o.filters = {"ALPHA"}; },
                      ""},
        SelectionCase{"exact filter",
                      [](RunOptions& o) {
                          // "alpha" is no test's whole name and selects nothing, while
                          // "beta::fails" no longer brings in beta::fails_with_text.
                          o.filters = {"alpha", "beta::fails"};
                          o.exact = true;
                      },
                      "beta::fails"},
        SelectionCase{"skip by substring",
                      [](RunOptions& o) {
                          o.skip = {"beta", "slow"};
                      },
                      "alpha::fast gamma"},
        SelectionCase{"exact also makes skipping exact",
                      [](RunOptions& o) {
                          // Only the whole name beta::fails is dropped; as a substring, "beta"
                          // would have removed three tests.
                          o.skip = {"beta", "beta::fails"};
                          o.exact = true;
                      },
                      "alpha::fast alpha::slow(ignored) beta::fails_with_text beta::measure "
                      "gamma"},
        SelectionCase{"skip wins over a filter",
                      [](RunOptions& o) {
                          o.filters = {"alpha"};
                          o.skip = {"fast"};
                      },
                      "alpha::slow(ignored)"},
        SelectionCase{"expected failures excluded",
                      [](RunOptions& o) { o.exclude_expected_failure = true; },
                      "alpha::fast alpha::slow(ignored) beta::measure gamma"},
        SelectionCase{"include ignored clears the flag",
                      [](RunOptions& o) {
                          // The flag is cleared in the result, so alpha::slow appears without
                          // "(ignored)".
                          o.run_ignored = RunIgnored::yes;
                          o.filters = {"alpha"};
                      },
                      "alpha::fast alpha::slow"},
        SelectionCase{"only ignored", [](RunOptions& o) { o.run_ignored = RunIgnored::only; },
                      "alpha::slow"},
        SelectionCase{"only ignored after the filters",
                      [](RunOptions& o) {
                          // alpha::slow is the one ignored test, so skipping it leaves nothing to
                          // select.
                          o.run_ignored = RunIgnored::only;
                          o.skip = {"slow"};
                      },
                      ""}));

TEST(Selection, LeavesTheTableAlone) {
    const std::vector<TestDescriptor> table = fixture_table();
    RunOptions options;
    options.run_ignored = RunIgnored::yes;
    const std::vector<TestDescriptor> selected = select_tests(options, table);
    // With no filters both lists have the same positions, so index 1 is alpha::slow in each: still
    // ignored in the table, cleared in the selection.
    EXPECT_TRUE(table[1].ignore);
    EXPECT_FALSE(selected[1].ignore);
    // Clearing the flag must not drop the reason stored with it.
    EXPECT_EQ(selected[1].ignore_message, "takes a minute");
}

}  // namespace
}  // namespace runner
