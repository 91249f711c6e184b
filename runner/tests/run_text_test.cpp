// Lossy UTF-8 decoding, the debug form of values in assertion reports, and environment settings
// that are not valid text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "base/environment.h"
#include "runner/assertions.h"
#include "runner/utf8.h"

namespace {

// Feeds byte strings and values through the runner's text helpers and compares the exact output.
// One table drives both the lossy decoder and the validity check, and a second covers decoding
// just the first sequence. The assertion tests run a body through failure_message, which turns a
// thrown Failure into its text, and so check the debug form inside whole messages too. The
// environment test sets real process variables before asking for the reader.
const std::string kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
    const char* what;
    // A std::string rather than a char pointer, so that an input can hold a zero byte when built
    // with an explicit length.
    std::string input;
    std::string expected;
};

// A subpart is the longest start of a well-formed sequence, or a single byte if there is none. E2
// 82 at the end of the input could still have become a character, so it gives one replacement; in
// E0 80 AF the 80 may not follow E0, so each of the three bytes gives its own.
TEST(Utf8, ReplacesEachMaximalInvalidSubpartWithOneReplacementCharacter) {
    const std::string r = kFffd;
    const DecodeCase cases[] = {
        {"ascii", "plain text\n", "plain text\n"},
        {"two, three and four byte forms", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"lone continuation byte", "a\x80z", "a" + r + "z"},
        {"two continuation bytes are two subparts", "\x80\xBF", r + r},
        {"overlong two-byte lead C0", "\xC0\xAF", r + r},
        {"overlong two-byte lead C1", "\xC1\xBF", r + r},
        {"overlong three-byte form", "\xE0\x80\xAF", r + r + r},
        {"overlong four-byte form", "\xF0\x80\x80\xAF", r + r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lead bytes F5 and FF", "\xF5\xFF", r + r},
        {"truncated three-byte sequence at the end", "ab\xE2\x82", "ab" + r},
        {"truncated four-byte sequence before ascii", "\xF0\x9F\x98x", r + "x"},
        {"truncated sequence before another lead", "\xE2\x82\xC3\xA9", r + "\xC3\xA9"},
        {"lead byte alone at the end", "z\xF0", "z" + r},
        {"invalid second byte ends the subpart at the lead", "\xE2(\xA1", r + "(" + r},
        {"embedded zero byte is valid", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(runner::decode_utf8_lossy(c.input), c.expected) << c.what;
        // Text is valid exactly when decoding leaves it unchanged: each replacement puts valid
        // bytes where invalid ones stood, so an invalid input cannot equal its expected output.
        EXPECT_EQ(runner::is_valid_utf8(c.input), c.input == c.expected) << c.what;
    }
}

// Unlike the lossy decoder, this one substitutes nothing: empty input or a malformed first
// sequence gives nullopt. Bytes after the first sequence do not matter, as "a\xff" shows.
TEST(Utf8, DecodesTheFirstSequenceOrNothing) {
    const struct {
        const char* what;
        std::string input;
        // The code point and the number of bytes it took up.
        std::optional<std::pair<char32_t, std::size_t>> expected;
    } cases[] = {
        {"empty", "", std::nullopt},
        {"ASCII, rest ignored", "a\xff", std::pair{U'a', 1}},
        {"two bytes", "\xc3\xa9", std::pair{U'\u00e9', 2}},
        {"three bytes", "\xe2\x80\xa8", std::pair{U'\u2028', 3}},
        {"four bytes", "\xf0\x9f\x98\x80", std::pair{U'\U0001F600', 4}},
        {"highest code point", "\xf4\x8f\xbf\xbf", std::pair{U'\U0010FFFF', 4}},
        {"continuation byte first", "\x80", std::nullopt},
        {"cut short", "\xe2\x80", std::nullopt},
        {"overlong", "\xc0\xa0", std::nullopt},
        {"surrogate", "\xed\xa0\x80", std::nullopt},
        {"above U+10FFFF", "\xf4\x90\x80\x80", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto decoded = runner::decode_utf8_first(c.input);
        // Ends the test on a mismatch, so that below this line a decoded value implies an expected
        // one to dereference.
        ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.what;
        if (decoded) {
            EXPECT_EQ(decoded->code_point, c.expected->first) << c.what;
            EXPECT_EQ(decoded->length, c.expected->second) << c.what;
        }
    }
}

TEST(DebugForm, QuotesTextWithEscapes) {
    const struct {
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
    // The largest unsigned 64-bit value; a detour through a signed type would print -1.
    EXPECT_EQ(runner::debug_form(18446744073709551615ULL), "18446744073709551615");
    EXPECT_EQ(runner::debug_form(static_cast<short>(-3)), "-3");
    EXPECT_EQ(runner::debug_form(true), "true");
}

// Catches only runner::Failure, so an exception of another type still reaches the test framework.
// The fixed text for a normal return lets the same comparison check that an assertion passed.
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
                  // The values appear in debug form, so the quote inside the left string is
                  // escaped in the message.
                  runner::assert_eq(std::string("a\"b"), std::string("ab"), "names differ");
              }),
              "assertion `left == right` failed: names differ\n  left: \"a\\\"b\"\n right: \"ab\"");
    EXPECT_EQ(failure_message([] { runner::assert_eq(5u, 5u); }), "(no failure)");
}

TEST(Assertions, PlainAssertionNamesTheConditionOrUsesTheMessage) {
    const int answer = 41;
    // The message repeats the condition as written in the source, not the value 41.
    EXPECT_EQ(failure_message([&] { TEST_ASSERT(answer == 42); }),
              "assertion failed: answer == 42");
    // A given message replaces the whole default text, prefix included.
    EXPECT_EQ(failure_message([&] { TEST_ASSERT(answer > 50, "too small"); }), "too small");
}

TEST(Assertions, FailureCarriesTheCallersLocation) {
    // The offset must lead to the line of the fail call, two lines down; adding or removing a line
    // between them breaks the comparison.
    const unsigned line = __LINE__ + 2;
    try {
        runner::fail("stop");
    } catch (const runner::Failure& failure) {
        EXPECT_EQ(failure.where().line(), line);
        EXPECT_STREQ(failure.what(), "stop");
        // Searches for the bare file name, because the directory part depends on how the build
        // names its sources.
        EXPECT_NE(std::string(failure.where().file_name()).find("run_text_test.cpp"),
                  std::string::npos);
    }
}

}  // namespace

namespace {

TEST(Environment, SettingThatIsNotValidTextCountsAsAbsent) {
    ::setenv("RUNNER_TEXT_TEST_VALID", "caf\xC3\xA9", 1);
    ::setenv("RUNNER_TEXT_TEST_INVALID", "caf\xE9", 1);
    ::setenv("RUNNER_TEXT_TEST_EMPTY", "", 1);
    // Taken after the variables are set, so the checks do not depend on whether the reader looks
    // them up now or at each call.
    const runner::Environment environment = runner::process_environment();
    EXPECT_EQ(environment("RUNNER_TEXT_TEST_VALID"), std::optional<std::string>("caf\xC3\xA9"));
    // The byte E9 opens a three-byte sequence that never continues, so the value is not valid
    // UTF-8 and the variable reads as if it were unset.
    EXPECT_EQ(environment("RUNNER_TEXT_TEST_INVALID"), std::nullopt);
    // An empty value is still a setting, distinct from the unset variable below.
    EXPECT_EQ(environment("RUNNER_TEXT_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(environment("RUNNER_TEXT_TEST_UNSET"), std::nullopt);
}

}  // namespace
