/*
 * Checks that one_line_text turns any text into a single line with no raw control characters: they
 * become backslash escapes, a backslash is doubled, quotes and valid non-ASCII text stay, and an
 * invalid byte becomes the replacement character.
 */
#include "report/report_text.h"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

struct TextCase {
    std::string input;
    std::string expected;
};

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(OneLineText, ControlsEscapedAndTheRestAsWritten) {
    // The explicit length of 26 keeps the NUL inside the third input; built from the literal
    // alone, the string would end after "nul".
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

}  // namespace
}  // namespace runner
