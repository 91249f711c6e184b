// XML attributes and character data.
#include "report/xml_text.h"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

const std::string kReplacement = "\xEF\xBF\xBD";

// An XML reader turns raw line feeds and tabs in an attribute into spaces, so they are written as
// references. Characters that XML doesn't allow even as references, such as NUL or U+FFFF, become
// the replacement character.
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

// Line breaks can't be escaped inside a CDATA section, so the section is closed, the reference
// written, and a new one opened. "]]>" would end a section early and is split between two: "x]]>y"
// gives one holding "x]]" and one holding ">y". "<?" is split in the same way.
TEST(XmlCharacterData, SplitsSectionsSoTheDocumentStaysOnOneLine) {
    // The output begins and ends with a section even if that one is empty, as for "\n", but
    // between neighbouring references no empty section is written: "a\n\nb" has two references in
    // a row.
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

}  // namespace
}  // namespace runner
