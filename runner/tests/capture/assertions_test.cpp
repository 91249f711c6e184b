// The debug form of values in assertion reports, and the assertions' failure texts.
#include "runner/assertions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Checks the text that assertions report, starting with debug_form(), which writes the values
// shown in a failure. The later tests make assert_eq(), TEST_ASSERT and fail() throw
// runner::Failure, then compare its message and, for fail(), the source location it carries.
TEST(DebugForm, QuotesTextWithEscapes) {
    const struct {
        // The nul row passes a length of 4 to keep its last zero byte, which the literal alone
        // would lose.
        std::string input;
        std::string expected;
    } cases[] = {
        {"hook", "\"hook\""},
        {"", "\"\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
        {std::string("nul\0", 4), "\"nul\\0\""},
        {"\x1b[0m", "\"\\u{1b}[0m\""},
        {"\x7f", "\"\\u{7f}\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(runner::debug_form(c.input), c.expected);
    }
}

TEST(DebugForm, WritesIntegersPlainAndBooleansAsWords) {
    EXPECT_EQ(runner::debug_form(0), "0");
    EXPECT_EQ(runner::debug_form(-17), "-17");
    // This is 2^64 - 1, which would come out as -1 if it passed through a signed 64-bit type.
    EXPECT_EQ(runner::debug_form(18446744073709551615ULL), "18446744073709551615");
    EXPECT_EQ(runner::debug_form(static_cast<short>(-3)), "-3");
    EXPECT_EQ(runner::debug_form(true), "true");
}

// Runs the body and returns the message of the Failure it throws, or a fixed text when it returns
// normally. An exception of another type passes through to the calling test.
std::string failure_message(const std::function<void()>& body) {
    try {
        body();
    } catch (const runner::Failure& failure) {
        return failure.message();
    }
    return "(no failure)";
}

TEST(Assertions, EqualityFailureShowsBothValuesAndTheOptionalMessage) {
    EXPECT_EQ(failure_message([] { runner::assert_eq(2, 3); }),
              "assertion `left == right` failed\n  left: 2\n right: 3");
    EXPECT_EQ(failure_message([] {
                  runner::assert_eq(std::string("a\"b"), std::string("ab"), "names differ");
              }),
              "assertion `left == right` failed: names differ\n  left: \"a\\\"b\"\n right: \"ab\"");
    EXPECT_EQ(failure_message([] { runner::assert_eq(5u, 5u); }), "(no failure)");
}

TEST(Assertions, PlainAssertionNamesTheConditionOrUsesTheMessage) {
    const int answer = 41;
    EXPECT_EQ(failure_message([&] { TEST_ASSERT(answer == 42); }),
              "assertion failed: answer == 42");
    // A given message replaces the condition's text entirely, unlike in assert_eq(), which adds it
    // after its own first words.
    EXPECT_EQ(failure_message([&] { TEST_ASSERT(answer > 50, "too small"); }), "too small");
}

TEST(Assertions, FailureCarriesTheCallersLocation) {
    // The call to fail() stands two lines below this one, so the 2 must change if lines are added
    // or removed between them.
    const unsigned line = __LINE__ + 2;
    try {
        runner::fail("stop");
    } catch (const runner::Failure& failure) {
        EXPECT_EQ(failure.where().line(), line);
        EXPECT_STREQ(failure.what(), "stop");
        // The name is searched for, not compared whole, because the compiler may give the file
        // with its directories.
        EXPECT_NE(std::string(failure.where().file_name()).find("assertions_test.cpp"),
                  std::string::npos);
    }
}

}  // namespace
