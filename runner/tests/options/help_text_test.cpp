// The help layout: refilling help texts into rows, and the option entries whose columns users
// read. The whole output is pinned by the golden file of the help; these tests show the rules
// behind it.
#include "options/help_text.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

TEST(HelpRefill, FillsRowsOfAtMostTheWidth) {
    using Rows = std::vector<std::string>;
    const std::string word9 = "abcdefghi";  // with a space, five of them make 49 bytes
    const std::string row49 = word9 + " " + word9 + " " + word9 + " " + word9 + " " + word9;
    // Exactly the width fits; one byte more moves the word to the next row.
    EXPECT_EQ(refill(row49 + " 1234", 54), (Rows{row49 + " 1234"}));
    EXPECT_EQ(refill(row49 + " 12345", 54), (Rows{row49, "12345"}));
    // A word longer than a row stands alone.
    const std::string long_word(60, 'x');
    EXPECT_EQ(refill("a " + long_word + " b", 54), (Rows{"a", long_word, "b"}));
    // Runs of white space become one space, lines are filled on their own, empty lines vanish.
    EXPECT_EQ(refill("auto   =  colorize\n\n  \nnever\t= no", 54),
              (Rows{"auto = colorize", "never = no"}));
    EXPECT_EQ(refill("", 54), Rows{});
}

TEST(HelpText, OptionEntriesKeepTheirColumns) {
    const std::vector<std::string> lines = lines_of(help_text("prog"));
    const std::string pad(24, ' ');
    auto line_after = [&](const std::string& line) {
        const auto found = std::find(lines.begin(), lines.end(), line);
        EXPECT_NE(found, lines.end()) << line;
        return found == lines.end() || found + 1 == lines.end() ? std::string() : *(found + 1);
    };
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Usage: prog [OPTIONS] [FILTERS...]");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "Options:");
    // A start of 24 characters or more breaks onto its own line.
    EXPECT_EQ(lines[3], "        --include-ignored ");
    EXPECT_EQ(lines[4], pad + "Run ignored and not ignored tests");
    EXPECT_EQ(lines[5], "        --ignored       Run only ignored tests");
    EXPECT_EQ(line_after("        --test-threads n_threads"),
              pad + "Number of threads used for running tests in parallel");
    EXPECT_EQ(line_after("        --format pretty|terse|json|junit"),
              pad + "Configure formatting of output:");
    EXPECT_EQ(line_after("    -Z unstable-options Enable nightly-only flags:"),
              pad + "unstable-options = Allow use of experimental features");
    for (const std::string expected : {
             "    -h, --help          Display this message",
             "        --logfile PATH  Write logs to the specified file (deprecated)",
             "    -q, --quiet         Display one character per test instead of one line.",
             "        --shuffle-seed SEED",
         }) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
    // Accepted, but not shown.
    EXPECT_EQ(help_text("prog").find("--nocapture"), std::string::npos);
}

}  // namespace
}  // namespace runner
