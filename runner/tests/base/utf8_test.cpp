// Lossy UTF-8 decoding.
#include "runner/utf8.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

namespace {

// Checks UTF-8 decoding on two tables of byte strings. The first goes through both
// decode_utf8_lossy() and is_valid_utf8(), which must agree on what is valid; the second goes
// through decode_utf8_first(), which gives one code point and its length, or nothing. This
// constant is U+FFFD in UTF-8, the replacement expected for each invalid subpart.
const std::string kFffd = "\xEF\xBF\xBD";

struct DecodeCase {
    const char* what;
    // Rows with a zero byte inside must pass their length, as "a\0b" with 3, because a plain
    // literal would end at the zero.
    std::string input;
    std::string expected;
};

TEST(Utf8, ReplacesEachMaximalInvalidSubpartWithOneReplacementCharacter) {
    const std::string r = kFffd;
    // A subpart is the longest run that could still begin a valid sequence, or else a single byte.
    // So F0 9F 98 before x gives one replacement, while ED A0 80 gives three: A0 cannot follow ED,
    // and neither A0 nor 80 can start a sequence.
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
        // Valid text decodes to itself and replacement changes the invalid rows, so a row is valid
        // exactly when its input equals its expected text.
        EXPECT_EQ(runner::is_valid_utf8(c.input), c.input == c.expected) << c.what;
    }
}

TEST(Utf8, DecodesTheFirstSequenceOrNothing) {
    const struct {
        const char* what;
        std::string input;
        // The code point and the number of bytes it took, or nullopt when the input does not start
        // with a complete valid sequence.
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
        // Stopping on a mismatch keeps the lines below from reading an empty expected value.
        ASSERT_EQ(decoded.has_value(), c.expected.has_value()) << c.what;
        if (decoded) {
            EXPECT_EQ(decoded->code_point, c.expected->first) << c.what;
            EXPECT_EQ(decoded->length, c.expected->second) << c.what;
        }
    }
}

}  // namespace
