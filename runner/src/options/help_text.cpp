// The help output. Its layout is fixed byte for byte: users and scripts read it, so a change here
// shows in the golden file of the help.
#include "options/help_text.h"

#include "base/trim.h"
#include "options/option_table.h"

namespace runner {
namespace {

// Where the help texts start; a longer start breaks onto a line of its own.
constexpr std::size_t kHelpColumn = 24;

// help_text appends this block as it stands, without passing it through refill, so the line breaks
// and indents written here are the ones the reader gets. Its last newline is also the last byte of
// the whole help output.
constexpr std::string_view kExplanation =
    "The FILTER string is tested against the name of all tests, and only those\n"
    "tests whose names contain the filter are run. Multiple filter strings may\n"
    "be passed, which will run all tests matching any of the filters.\n"
    "\n"
    "By default, all tests are run in parallel. This can be altered with the\n"
    "--test-threads flag when running tests (set it to 1).\n"
    "\n"
    "By default, the tests are run in alphabetical order. Use --shuffle to run\n"
    "the tests in random order. Pass the generated \"shuffle seed\" to\n"
    "--shuffle-seed to run the tests in the same order again. Note that\n"
    "--shuffle and --shuffle-seed do not affect whether the tests are run in\n"
    "parallel.\n"
    "\n"
    "All tests have their standard output and standard error captured by default.\n"
    "This can be overridden with the --no-capture flag to a value other than \"0\".\n"
    "Logging is not captured by default.\n"
    "\n"
    "Test Attributes:\n"
    "\n"
    "    `.run = function`     - Makes a TestDescriptor a test: it passes by\n"
    "                            returning and fails by throwing runner::Failure.\n"
    "    `.bench = function`   - Makes a TestDescriptor a benchmark, measured\n"
    "                            instead of run; see --bench.\n"
    "    `.expected_failure`   - The test passes only when it fails; with\n"
    "                            Mode::containing and a text, only when the\n"
    "                            failure message contains that text.\n"
    "    `.ignore = true`      - The test is not run unless --ignored or\n"
    "                            --include-ignored is given.\n";

// Builds one entry in two parts, the names with the value hint and then the help, which starts at
// kHelpColumn. For `h`/`help` the start is "    -h, --help ", 15 bytes, so 9 spaces are added to
// reach 24. The entry ends without a newline, because help_text puts the breaks between entries.
std::string option_entry(const OptionDefinition& option) {
    std::string entry = "    ";
    if (!option.short_name.empty()) {
        entry += "-";
        entry += option.short_name;
        // A short name alone is followed by a single space: "    -Z unstable-options" is 23 bytes
        // and still fits before the column.
        entry += option.long_name.empty() ? " " : ", ";
    } else {
        // These four spaces take the place of "-h, ", so long names line up at byte 8 with or
        // without a short name.
        entry += "    ";
    }
    if (!option.long_name.empty()) {
        entry += "--";
        entry += option.long_name;
        entry += " ";
    }
    if (option.takes_value()) {
        entry += option.value_hint;
    }
    // A start of exactly 24 bytes must break too, since a value hint has no space after it and
    // would run into the help text.
    if (entry.size() < kHelpColumn) {
        entry.append(kHelpColumn - entry.size(), ' ');
    } else {
        // The space after a flag's long name stays in front of this newline, as in
        // "--include-ignored ", and is part of the fixed output.
        entry += "\n";
        entry.append(kHelpColumn, ' ');
    }
    const std::string row_break = "\n" + std::string(kHelpColumn, ' ');
    const std::vector<std::string> rows = refill(trim(option.help), kHelpRowWidth);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) {
            entry += row_break;
        }
        entry += rows[i];
    }
    return entry;
}

}  // namespace

// Fills rows greedily, one input line at a time. A newline in `text` ends the current row, which
// keeps lists such as the values of `--color` on separate rows, while runs of blanks shrink to one
// space: "auto   = colorize" comes out as "auto = colorize".
std::vector<std::string> refill(std::string_view text, std::size_t width) {
    constexpr std::string_view kSpace = " \t\r\f\v";
    std::vector<std::string> rows;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // On the last line `end` is npos, and npos + 1 wraps to 0, which would hand back the same
        // text forever; hence the empty view that ends the loop.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

        std::string row;
        while (true) {
            const auto word_start = line.find_first_not_of(kSpace);
            if (word_start == std::string_view::npos) {
                break;
            }
            line.remove_prefix(word_start);
            const std::string_view word = line.substr(0, line.find_first_of(kSpace));
            line.remove_prefix(word.size());
            // The 1 is the joining space. With a width of 54, a row of 50 bytes still takes a word
            // of 3 but not one of 4. The test for an empty row keeps an overlong word from pushing
            // an empty row ahead of itself.
            if (!row.empty() && row.size() + 1 + word.size() > width) {
                rows.push_back(std::move(row));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // word is added.
                row.clear();
            }
            if (!row.empty()) {
                row += ' ';
            }
            row += word;
        }
        if (!row.empty()) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

std::string help_text(std::string_view program) {
    std::string text = "Usage: ";
    text += program;
    text += " [OPTIONS] [FILTERS...]\n\nOptions:\n";
    bool first = true;
    for (const OptionDefinition& option : option_table()) {
        if (option.hidden) {
            continue;
        }
        // The break goes in front of each shown entry except the first, so a hidden option leaves
        // no blank line wherever it stands in the table.
        if (!first) {
            text += "\n";
        }
        first = false;
        text += option_entry(option);
    }
    text += "\n\n";
    text += kExplanation;
    return text;
}

}  // namespace runner
