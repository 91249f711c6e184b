// What a table line becomes: the place that RUNNER_TEST records, the flags of each chained call,
// and a whole table in its order.
#include "runner/test_table.h"

#include <gtest/gtest.h>

namespace {

using runner::ExpectedFailure;
using runner::TestKind;

// Counts the runs of counts_a_call. It is shared by the whole file, so a test that checks it sets
// it to 0 first.
int calls = 0;

// The line of the definition, taken from the line just before it.
constexpr unsigned kDefinitionLine = __LINE__ + 1;
RUNNER_TEST(counts_a_call) {
    ++calls;
}

TEST(TestTable, AnEntryNamesTheTestFunctionAtItsPlace) {
    const runner::TestDescriptor test = runner::describe(RUNNER_ENTRY(counts_a_call));
    EXPECT_EQ(test.name, "counts_a_call");
    EXPECT_EQ(test.source_path, "runner/tests/test_table_test.cpp");
    // kDefinitionLine is computed as the line after its own, so the RUNNER_TEST line has to stay
    // directly below it; even a comment put between the two would make this check fail.
    EXPECT_EQ(test.start_line, kDefinitionLine);
    EXPECT_EQ(test.end_line, kDefinitionLine);
    // The name follows "RUNNER_TEST(" at the start of the line.
    EXPECT_EQ(test.start_col, 13u);
    // The end column is one past the last character. sizeof counts the closing null too, so the
    // name has 14 - 1 = 13 characters and ends at column 26.
    EXPECT_EQ(test.end_col, 13u + sizeof("counts_a_call") - 1);
    EXPECT_EQ(test.kind, TestKind::unit);
    EXPECT_FALSE(test.ignore);
    EXPECT_FALSE(test.ignore_message);
    EXPECT_EQ(test.expected_failure.mode, ExpectedFailure::Mode::none);
    EXPECT_FALSE(test.is_benchmark());
    // describe() must hand over a callable that reaches the real function, so the count starts
    // from 0 and one run has to make it 1.
    calls = 0;
    test.run();
    EXPECT_EQ(calls, 1);
}

TEST(TestTable, ChainedCallsSetTheFlagsAndARenamedEntryKeepsThePlaceOfItsFunction) {
    // Being const, base stays the same plain entry for every row, and a flag set in one row cannot
    // show up in the next.
    const runner::TestEntry base = RUNNER_ENTRY(counts_a_call);
    const struct {
        const char* what;
        runner::TestEntry entry;
        bool ignore;
        std::optional<std::string> ignore_message;
        ExpectedFailure expected;
        TestKind kind;
    } cases[] = {
        {"ignored", base.ignored(), true, std::nullopt, {}, TestKind::unit},
        {"ignored with a message",
         base.ignored("needs a network"),
         true,
         "needs a network",
         {},
         TestKind::unit},
        {"any failure",
         base.expecting_failure(),
         false,
         std::nullopt,
         {ExpectedFailure::Mode::any, ""},
         TestKind::unit},
        {"a failure containing",
         base.expecting_failure("hook"),
         false,
         std::nullopt,
         {ExpectedFailure::Mode::containing, "hook"},
         TestKind::unit},
        {"of a kind",
         base.of_kind(TestKind::documentation),
         false,
         std::nullopt,
         {},
         TestKind::documentation},
        {"all at once, renamed",
         base.named("x::renamed")
             .of_kind(TestKind::integration)
             .ignored("m")
             .expecting_failure("t"),
         true,
         "m",
         {ExpectedFailure::Mode::containing, "t"},
         TestKind::integration},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const runner::TestDescriptor test = runner::describe(c.entry);
        EXPECT_EQ(test.ignore, c.ignore);
        EXPECT_EQ(test.ignore_message, c.ignore_message);
        EXPECT_EQ(test.expected_failure.mode, c.expected.mode);
        EXPECT_EQ(test.expected_failure.text, c.expected.text);
        EXPECT_EQ(test.kind, c.kind);
        // The place is the function's, whatever the table calls the test.
        EXPECT_EQ(test.start_line, kDefinitionLine);
        // The width stays 13 even for the renamed entry, whose new name has only 10 characters.
        EXPECT_EQ(test.end_col - test.start_col, sizeof("counts_a_call") - 1);
    }
    // Index 5 is the renamed row; a row added before it moves this index.
    EXPECT_EQ(runner::describe(cases[5].entry).name, "x::renamed");
}

TEST(TestTable, ATableIsDescribedInItsOrder) {
    // One function stands in the table three times under different names, which shows that the
    // name and the ignored flag belong to the entry and not to the function.
    static constexpr auto kTable = runner::test_table({
        RUNNER_ENTRY(counts_a_call).named("a"),
        RUNNER_ENTRY(counts_a_call).named("b").ignored(),
        RUNNER_ENTRY(counts_a_call).named("c"),
    });
    const std::vector<runner::TestDescriptor> tests = runner::describe(kTable);
    // Stops here on a wrong size, since the lines below index the vector unchecked.
    ASSERT_EQ(tests.size(), 3u);
    EXPECT_EQ(tests[0].name, "a");
    EXPECT_EQ(tests[1].name, "b");
    EXPECT_TRUE(tests[1].ignore);
    EXPECT_EQ(tests[2].name, "c");
}

}  // namespace
