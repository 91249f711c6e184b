// The text pieces of the machine-read reports: JSON escaping, numbers without exponents, XML
// attributes and character data, and the junit class of each kind of test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <random>

#include "report/bench_summary_text.h"
#include "report/decimal_text.h"
#include "report/json_text.h"
#include "report/junit_format.h"
#include "report/report_text.h"
#include "report/xml_text.h"

namespace runner {
namespace {

using namespace std::chrono_literals;

// Both fields are std::string rather than const char*, so a case can hold a NUL byte when it is
// built with an explicit length, as in std::string("\0", 1); from a bare literal the text would
// end at the first NUL.
struct TextCase {
    std::string input;
    std::string expected;
};

TEST(JsonEscape, EscapesExactlyTheSpecialBytes) {
    const TextCase cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\path\file)", R"(C:\\path\\file)"},
        {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
        {std::string("\0", 1), R"(\u0000)"},
        {"\x01\x07\x0b\x0e\x1b\x1f", R"(\u0001\u0007\u000b\u000e\u001b\u001f)"},
        {"\x7f", R"(\u007f)"},
        // Everything else passes unchanged: the solidus, printable ASCII, UTF-8 sequences and
        // even stray high bytes.
        {"a/b ~ {}", "a/b ~ {}"},
        {"caf\xC3\xA9 \xE2\x9C\x93", "caf\xC3\xA9 \xE2\x9C\x93"},
        {"\x80\xff", "\x80\xff"},
    };
    for (const TextCase& c : cases) {
        // The input is printed through a JSON dump so that control bytes show in the failure
        // message. The replace handler is needed for the stray high bytes: the default one throws
        // on text that is not UTF-8.
        EXPECT_EQ(json_escape(c.input), c.expected)
            << "input "
            << nlohmann::json(c.input).dump(-1, ' ', false,
                                            nlohmann::json::error_handler_t::replace);
    }
}

// Checks the escaping against an independent parser instead of a table, over all 128 values, NUL
// included.
TEST(JsonEscape, EveryAsciiByteReadsBackThroughAJsonParser) {
    std::string all;
    for (int byte = 0; byte < 0x80; ++byte) {
        all += static_cast<char>(byte);
    }
    const std::string escaped = json_escape(all);
    for (const char c : escaped) {
        // Where char is signed, a byte from 0x80 up would compare as negative and be reported as a
        // control byte. The int() in the message prints its number, not the raw character.
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "raw control byte " << int(byte);
    }
    // json_escape gives only the inside of a string, so the quotes are added here to make a
    // document the parser accepts.
    EXPECT_EQ(nlohmann::json::parse("\"" + escaped + "\"").get<std::string>(), all);
}

// Fewest digits means the fewest that still name this very double: 0.1 + 0.2 is not the double
// nearest to 0.3, so it needs all 17 digits. Large and tiny values are padded with zeros instead
// of taking an exponent, and whole numbers carry no point.
TEST(ShortestDecimal, PlainDecimalWithTheFewestDigits) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {120.0, "120"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {0.0005, "0.0005"},
        {0.1 + 0.2, "0.30000000000000004"},
        {2.345678901, "2.345678901"},
        {1e-9, "0.000000001"},
        {1e-7, "0.0000001"},
        {1.25e-10, "0.000000000125"},
        {1e21, "1000000000000000000000"},
        {123456789.125, "123456789.125"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_decimal(c.value), c.expected);
    }
}

TEST(ShortestDecimal, ReadsBackToTheSameDoubleAndNeverUsesAnExponent) {
    // A fixed seed, so that a failing value turns up again on the next run.
    std::mt19937_64 random(20261217);
    // The smallest subnormal and the largest finite double come first, since they need the longest
    // runs of zeros or digits without an exponent.
    std::vector<double> values = {5e-324, 1.7976931348623157e308, 1e-300, 1e300};
    for (int i = 0; i < 2000; ++i) {
        // Times from nanoseconds to hours, and arbitrary bit patterns.
        values.push_back(std::ldexp(std::generate_canonical<double, 64>(random), -30 + i % 45));
        double value;
        // Clears the sign bit: the check below admits only digits and the point, so a negative
        // value would fail it for its minus sign.
        const std::uint64_t bits = random() & ~(std::uint64_t{1} << 63);
        std::memcpy(&value, &bits, sizeof value);
        // Arbitrary bits can also spell an infinity or a NaN, which have no decimal digits to
        // check; a NaN would not even compare equal to itself.
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    for (const double value : values) {
        const std::string text = shortest_decimal(value);
        ASSERT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
        // Exact equality is meant here: text that reads back as a neighbouring double has lost
        // digits.
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // Shortest: no trailing zero after the point, and no redundant point.
        if (text.find('.') != std::string::npos) {
            // Looked at only when there is a point, because the final zero of a whole number such
            // as 120 is significant.
            ASSERT_NE(text.back(), '0') << text;
            ASSERT_NE(text.back(), '.') << text;
        }
    }
}

// Most expectations go through shortest_decimal because it exposes an error in the last bit: a
// neighbouring double would print as a long run of digits instead of 1.5 or 3600.001.
TEST(ToSeconds, TheNearestDoubleToTheExactSeconds) {
    EXPECT_EQ(to_seconds(0ns), 0.0);
    EXPECT_EQ(shortest_decimal(to_seconds(1ns)), "0.000000001");
    EXPECT_EQ(shortest_decimal(to_seconds(1500ms)), "1.5");
    EXPECT_EQ(shortest_decimal(to_seconds(2345678901ns)), "2.345678901");
    EXPECT_EQ(shortest_decimal(to_seconds(3600s + 1ms)), "3600.001");
    // Whole seconds plus the fraction would round twice and give 1.5000000070000001.
    EXPECT_EQ(shortest_decimal(to_seconds(1500000007ns)), "1.500000007");
}

// U+FFFD in UTF-8, expected wherever the input has a byte or character that XML cannot carry.
const std::string kReplacement = "\xEF\xBF\xBD";

// Line feed, carriage return and tab must become references, since an XML reader turns raw ones in
// an attribute into spaces. The > and the apostrophe may stay raw inside double quotes. Text that
// already looks escaped is escaped again, so &amp; reads back as those five characters. U+FFFE and
// U+FFFF are well-formed UTF-8 but not XML characters, so they are replaced as well.
TEST(XmlAttribute, EscapesMarkupAndKeepsWhiteSpaceReadable) {
    const TextCase cases[] = {
        {"hook_check_drains_pending_message", "hook_check_drains_pending_message"},
        {R"(a&b<c>d"e'f)", R"(a&amp;b&lt;c>d&quot;e'f)"},
        {"&amp;", "&amp;amp;"},
        {"two\nlines\r\tend", "two&#xA;lines&#xD;&#x9;end"},
        {"bell\x07 nul" + std::string("\0", 1), "bell" + kReplacement + " nul" + kReplacement},
        {"bad \xff byte", "bad " + kReplacement + " byte"},
        {"\xEF\xBF\xBE\xEF\xBF\xBF", kReplacement + kReplacement},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(xml_attribute(c.input), c.expected) << "input " << c.input;
    }
}

// Line breaks cannot be escaped inside a CDATA section, so the section is closed, the reference
// written and a new one opened. A ]]> is cut after its brackets: x]]>y becomes one section holding
// x]] and another holding >y. A <? is cut between its two characters. Between neighbouring
// references no empty section is left, as a\n\nb shows, but the text still begins and ends with a
// section.
TEST(XmlCharacterData, SplitsSectionsSoTheDocumentStaysOnOneLine) {
    const TextCase cases[] = {
        {"", "<![CDATA[]]>"},
        {"plain <b>&</b>", "<![CDATA[plain <b>&</b>]]>"},
        {"a\n", "<![CDATA[a]]>&#xA;<![CDATA[]]>"},
        {"\n", "<![CDATA[]]>&#xA;<![CDATA[]]>"},
        {"a\n\nb", "<![CDATA[a]]>&#xA;&#xA;<![CDATA[b]]>"},
        {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
        {"<?xml?>", "<![CDATA[<]]><![CDATA[?xml?>]]>"},
        {"]]>\n<?", "<![CDATA[]]]]><![CDATA[>]]>&#xA;<![CDATA[<]]><![CDATA[?]]>"},
        {"esc\x1b[0m \xff", "<![CDATA[esc" + kReplacement + "[0m " + kReplacement + "]]>"},
        // A reader turns a raw carriage return into a line feed; a reference it keeps.
        {"tab\tcr\r", "<![CDATA[tab\tcr]]>&#xD;<![CDATA[]]>"},
        {"a\r\n\r\nb", "<![CDATA[a]]>&#xD;&#xA;&#xD;&#xA;<![CDATA[b]]>"},
        // The test's own markers are text: only sections the references left empty go.
        {"a<![CDATA[\nb", "<![CDATA[a<![CDATA[]]>&#xA;<![CDATA[b]]>"},
        {"<![CDATA[]]>", "<![CDATA[<![CDATA[]]]]><![CDATA[>]]>"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(xml_character_data(c.input), c.expected) << "input " << c.input;
    }
}

TEST(OneLineText, ControlsEscapedAndTheRestAsWritten) {
    const TextCase cases[] = {
        {"no tmpfs", "no tmpfs"},
        {"no \x1b[31mdisk\x1b[0m\ntest x ... ok", "no \\u001b[31mdisk\\u001b[0m\\ntest x ... ok"},
        {std::string("nul\0 cr\r tab\t bs\b ff\f del\x7f", 26),
         "nul\\u0000 cr\\r tab\\t bs\\b ff\\f del\\u007f"},
        {"back\\slash \"quoted\"", "back\\\\slash \"quoted\""},
        // C1 controls: U+009B is a control sequence introducer on some terminals.
        {"csi \xC2\x9B"
         "31m nel \xC2\x85",
         "csi \\u009b31m nel \\u0085"},
        {"caf\xC3\xA9 \xC2\xA0nbsp", "caf\xC3\xA9 \xC2\xA0nbsp"},
        {"bad \xff byte", "bad " + kReplacement + " byte"},
    };
    for (const TextCase& c : cases) {
        EXPECT_EQ(one_line_text(c.input), c.expected) << "input " << c.input;
    }
}

// A unit name is cut at its last ::, so alpha::beta::gamma gives alpha::beta and gamma; without
// one the class is root. An integration name stays whole even if it contains ::. A documentation
// name is cut at its first separator and both halves are trimmed, which leaves "f - g" intact as
// the case; with no separator the class is unknown.
TEST(JunitCaseName, ClassAndCaseByKind) {
    const struct {
        TestKind kind;
        const char* name;
        const char* class_name;
        const char* case_name;
    } cases[] = {
        {TestKind::integration, "hook_check_drains_pending_message", "integration",
         "hook_check_drains_pending_message"},
        {TestKind::integration, "outer::inner", "integration", "outer::inner"},
        {TestKind::unit, "alpha::beta::gamma", "alpha::beta", "gamma"},
        {TestKind::unit, "alpha::gamma", "alpha", "gamma"},
        {TestKind::unit, "top_level", "root", "top_level"},
        {TestKind::documentation, "src/lib.cpp - widget::make (line 12)", "src/lib.cpp",
         "widget::make (line 12)"},
        {TestKind::documentation, "  src/a.cpp  -  f - g  ", "src/a.cpp", "f - g"},
        {TestKind::documentation, "no separator", "unknown", "no separator"},
        {TestKind::other, "x::y", "unknown", "x::y"},
    };
    for (const auto& c : cases) {
        TestDescriptor test;
        test.name = c.name;
        test.kind = c.kind;
        const JunitCaseName name = junit_case_name(test);
        EXPECT_EQ(name.class_name, c.class_name) << c.name;
        EXPECT_EQ(name.case_name, c.case_name) << c.name;
    }
}

// Fractions are cut off, not rounded: 1234.7 prints as 1234 and 512.9 as 512. Without a throughput
// the whole "= ... MB/s" part is left out.
TEST(BenchSummaryText, WholeNanosecondsAndOptionalThroughput) {
    EXPECT_EQ(bench_summary_text({1234.7, 56.2, std::nullopt}), "1234 ns/iter (+/- 56)");
    EXPECT_EQ(bench_summary_text({100, 0, 512.9}), "100 ns/iter (+/- 0) = 512 MB/s");
}

}  // namespace
}  // namespace runner
