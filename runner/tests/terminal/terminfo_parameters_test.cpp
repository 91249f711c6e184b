// The terminfo parameter language and padding marks. Well-formed strings were checked against tput
// when these cases were written (terminal_tput_check.py keeps a set of them under test); the
// malformed ones pin down the behaviour chosen here: expand what can be read, never fail.
#include "terminal/terminfo_parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runner {
namespace {

std::string expand(std::string_view capability, std::vector<TerminfoValue> parameters = {}) {
    TerminfoStaticVariables statics;
    return expand_terminfo_parameters(capability, parameters, statics);
}

struct Case {
    std::string capability;
    std::vector<TerminfoValue> parameters;
    std::string expected;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << '"' << c.capability << '"';
}

class ExpandTest : public testing::TestWithParam<Case> {};

TEST_P(ExpandTest, ExpandsAsTerminalsExpect) {
    const Case& c = GetParam();
    EXPECT_EQ(expand(c.capability, c.parameters), c.expected);
}

using V = std::vector<TerminfoValue>;

INSTANTIATE_TEST_SUITE_P(
    RealEntries, ExpandTest,
    testing::Values(
        // xterm-256color: 8, 16 and 256 colours through one conditional with an else-if.
        Case{"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", V{3}, "\x1b[33m"},
        Case{"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", V{12},
             "\x1b[94m"},
        Case{"\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m", V{200},
             "\x1b[38;5;200m"},
        // Terminals that take the colour as a character and remap its bits.
        Case{"\x1e"
             "A%p1%?%p1%{8}%<%t%{2}%&%?%p1%{1}%&%t%{4}%|%;%?%p1%{4}%&%t%{1}%|%;%;%'0'%+%c",
             V{1},
             "\x1e"
             "A4"},
        Case{"\x1b%p1%'@'%+%c", V{6},
             "\x1b"
             "F"},
        // Direct colour: division and masks.
        Case{"%p1%{65536}%/%d:%p1%{256}%/%{255}%&%d:%p1%{255}%&%d", V{0x123456}, "18:52:86"},
        // A static variable that no capability has set reads as 0.
        Case{"\x1b[3%p1%d%?%gD%t;2%;m", V{5}, "\x1b[35m"}));

INSTANTIATE_TEST_SUITE_P(
    Operators, ExpandTest,
    testing::Values(
        Case{"%p1%p2%+%d %p1%p2%-%d %p1%p2%*%d %p1%p2%/%d %p1%p2%m%d", V{17, 5}, "22 12 85 3 2"},
        Case{"%p1%p2%/%d %p1%p2%m%d", V{-7, 2}, "-3 -1"},
        Case{"%p1%{0}%/%d %p1%{0}%m%d", V{7}, "0 0"},
        Case{"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d", V{12, 10}, "8 14 6"},
        Case{"%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d", V{3, 5}, "001"},
        Case{"%p1%p2%A%d%p1%p2%O%d%p1%!%d%p2%!%d", V{0, 4}, "0110"}, Case{"%p1%~%d", V{7}, "-8"},
        // 32-bit arithmetic wraps around, constants included.
        Case{"%{2147483647}%{1}%+%d", V{}, "-2147483648"},
        Case{"%{99999999999}%d", V{}, "1215752191"}, Case{"%'A'%d%'%'%c", V{}, "65%"},
        Case{"%i%p1%d;%p2%d;%p3%d", V{0, 9, 4}, "1;10;4"}, Case{"%%%p1%d%%", V{5}, "%5%"}));

INSTANTIATE_TEST_SUITE_P(
    Output, ExpandTest,
    testing::Values(Case{"%p1%c", V{65}, "A"},
                    // A NUL cannot be sent inside a terminal string; it goes as 0200.
                    Case{"%p1%c|", V{0}, "\x80|"},
                    Case{"[%p1%5.3d][%p1%:-4d][%p1%#x][%p1%X][%p1%o][%p1%03d][%p1% d][%p1%.0d]",
                         V{10}, "[  010][10  ][0xa][A][12][010][ 10][10]"},
                    Case{"[%p1%.0d]", V{0}, "[]"}, Case{"[%p1%x]", V{-1}, "[ffffffff]"},
                    Case{"[%p1%s][%p1%5s][%p1%:-5s][%p1%.2s][%p1%l%d]", V{"abc"},
                         "[abc][  abc][abc  ][ab][3]"},
                    // Numbers and strings stand in for each other where the other is wanted.
                    Case{"[%p1%s][%p1%l%d][%p2%d]", V{42, "x"}, "[42][2][0]"},
                    // A field too wide for any terminal is clamped.
                    Case{"%p1%99999d", V{1}, std::string(1023, ' ') + "1"}));

INSTANTIATE_TEST_SUITE_P(
    Conditionals, ExpandTest,
    testing::Values(
        Case{"%?%p1%tyes%eno%;", V{1}, "yes"}, Case{"%?%p1%tyes%eno%;", V{0}, "no"},
        Case{"%?%p1%tyes%;.", V{0}, "."},
        // Else-if chains, and a conditional nested in a branch that is skipped whole.
        Case{"%?%p1%{2}%<%tA%e%p1%{5}%<%tB%?%p1%{3}%=%tT%;%e%p1%{12}%>%tC%eD%;", V{1}, "A"},
        Case{"%?%p1%{2}%<%tA%e%p1%{5}%<%tB%?%p1%{3}%=%tT%;%e%p1%{12}%>%tC%eD%;", V{3}, "BT"},
        Case{"%?%p1%{2}%<%tA%e%p1%{5}%<%tB%?%p1%{3}%=%tT%;%e%p1%{12}%>%tC%eD%;", V{4}, "B"},
        Case{"%?%p1%{2}%<%tA%e%p1%{5}%<%tB%?%p1%{3}%=%tT%;%e%p1%{12}%>%tC%eD%;", V{13}, "C"},
        Case{"%?%p1%{2}%<%tA%e%p1%{5}%<%tB%?%p1%{3}%=%tT%;%e%p1%{12}%>%tC%eD%;", V{7}, "D"},
        Case{"%?%p1%t%?%p2%tA%eB%;%eC%;", V{1, 0}, "B"},
        Case{"%?%p1%t%?%p2%tA%eB%;%eC%;", V{0, 0}, "C"},
        // A "%%" or "%'?'" inside a skipped branch is not taken for a conditional mark.
        Case{"%?%p1%t%%;%'?'%c%eE%;!", V{0}, "E!"}));

INSTANTIATE_TEST_SUITE_P(
    Stack, ExpandTest,
    testing::Values(
        // A capability that never uses %p finds its parameters on the stack, the first on top.
        Case{"<%d>", V{5}, "<5>"}, Case{"%-%d", V{5, 7}, "2"}, Case{"%d;%d", V{5, 7}, "5;7"},
        // Popping an empty stack gives 0.
        Case{"%p1%{1}%{2}%{3}%d%d%d%d%d", V{7}, "32170"},
        Case{"%p1%Pa%p1%{1}%+%PZ%ga%d%gZ%d%gb%d", V{4}, "450"},
        // Nine parameters, the missing ones 0.
        Case{"%p9%d%p8%d%p1%d", V{1, 2, 3, 4, 5, 6, 7, 8, 9}, "981"}, Case{"%p9%d", V{1}, "0"}));

INSTANTIATE_TEST_SUITE_P(
    Malformed, ExpandTest,
    testing::Values(
        // An unknown code is dropped; the text goes on.
        Case{"x%zy", V{}, "xy"},
        // "%:+" and "%-" are operators, not fields.
        Case{"a%p1%:+dz", V{7}, "adz"}, Case{"a%p1%-dz", V{7}, "adz"},
        // A field without its conversion runs the character that ends it.
        Case{"a%p1%5+%dz", V{7}, "a7z"},
        // A field mark where a conversion should be ends the field; a long run of them is text.
        Case{"%p1%5.3.d", V{7}, "d"},
        Case{"%" + std::string(4000, ':') + "d%p1%d", V{7}, std::string(3998, ':') + "d7"},
        // Truncated codes end the expansion.
        Case{"a%", V{}, "a"}, Case{"a%p", V{}, "a"}, Case{"a%'", V{}, "a"}, Case{"a%P", V{}, "a"},
        Case{"a%g", V{}, "a"}, Case{"a%p1%5", V{1}, "a"}, Case{"a%{12", V{}, "a"},
        // Closing marks are taken on trust, as terminals do.
        Case{"%{1x}%d", V{}, "}1"},
        // A branch whose end is missing swallows the rest.
        Case{"a%p1%?%p1%tT%eF", V{0}, "aF"}, Case{"a%eXz", V{}, "a"}, Case{"a%;z", V{}, "az"},
        // Bad parameter and variable names are ignored.
        Case{"x%p0%dy", V{5}, "x0y"}, Case{"%p1%P%d", V{3}, "d"}, Case{"%g!%d", V{}, "0"}));

std::string repeated(std::string_view text, std::size_t times) {
    std::string result;
    for (std::size_t i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// Wide fields add up: an expansion longer than any terminal needs is dropped whole rather than
// sent, and rather than cut off in the middle of a sequence.
TEST(ExpansionBound, DropsAnExpansionLongerThanTheBound) {
    const std::string field = std::string(1023, ' ') + "1";
    static_assert(kMaxTerminfoSequence == 4 * 1024);
    EXPECT_EQ(expand(repeated("%p1%1024d", 4), {1}), repeated(field, 4));
    EXPECT_EQ(expand(repeated("%p1%1024d", 4) + "x", {1}), "");
    EXPECT_EQ(expand(repeated("%p1%1024d", 3600), {1}), "");
    EXPECT_EQ(expand(repeated("%p1%:-1024s", 5), {"a"}), "");
    EXPECT_EQ(expand("%" + std::string(100000, ':') + "d%p1%d", {7}), "");
    // Plain text counts as well.
    EXPECT_EQ(expand(std::string(kMaxTerminfoSequence, 'x')).size(), kMaxTerminfoSequence);
    EXPECT_EQ(expand(std::string(kMaxTerminfoSequence + 1, 'x')), "");
}

TEST(TerminfoStaticVariables, KeepTheirValuesFromOneExpansionToTheNext) {
    TerminfoStaticVariables statics;
    std::vector<TerminfoValue> seven{7};
    EXPECT_EQ(expand_terminfo_parameters("%p1%PA%p1%Pa", seven, statics), "");
    EXPECT_EQ(expand_terminfo_parameters("%gA%d;%ga%d", {}, statics), "7;0");
    TerminfoStaticVariables fresh;
    EXPECT_EQ(expand_terminfo_parameters("%gA%d", {}, fresh), "0");
}

TEST(RemoveTerminfoPadding, DropsDelayMarksAndKeepsEverythingElse) {
    struct PaddingCase {
        const char* text;
        const char* expected;
    };
    for (const auto& c : std::vector<PaddingCase>{
             {"\x1b[m$<2>", "\x1b[m"},
             {"a$<5>b$<1.5>c$<5*/>d$<.5>e$<5/*>f$<20*>", "abcdef"},
             {"$<>", "$<>"},
             {"$<x>", "$<x>"},
             {"$<5", "$<5"},
             {"$5>", "$5>"},
             {"$<5 >", "$<5 >"},
             {"$", "$"},
             {"100$ $<", "100$ $<"},
         }) {
        EXPECT_EQ(remove_terminfo_padding(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace runner
