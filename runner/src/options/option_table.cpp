// The option table. Help texts are written as their readers see them; the help printer refills
// each line into rows, so a line here may be longer than a row of the output.
#include "options/option_table.h"

#include <algorithm>
#include <array>

namespace runner {
namespace {

using enum OptionKind;

// The fields are given by position: short name, long name, kind, value hint, help and, for
// `nocapture` alone, hidden. The array's size is deduced, so a new entry needs no count changed.
// Both lookups return the first match, so a repeated name would make the later entry unreachable.
// The readers of the options ask for values by these same names as plain strings, for example
// "retries" or "time-limit", so a rename has to be made there as well. Adjacent literals are
// joined with nothing between them, which is why many pieces end in a space.
constexpr std::array kOptions{
    OptionDefinition{"", "include-ignored", flag, "", "Run ignored and not ignored tests"},
    OptionDefinition{"", "ignored", flag, "", "Run only ignored tests"},
    OptionDefinition{
        "", "force-run-in-process", flag, "",
        "Run tests in this process rather than a worker process, so that a crash ends the run"},
    OptionDefinition{"", "exclude-should-fail", flag, "",
                     "Exclude tests that are marked as expected to fail"},
    OptionDefinition{"", "test", flag, "", "Run tests and not benchmarks"},
    OptionDefinition{"", "bench", flag, "", "Run benchmarks instead of tests"},
    OptionDefinition{"", "list", flag, "", "List all tests and benchmarks"},
    OptionDefinition{"", "fail-fast", flag, "", "Don't start new tests after the first failure"},
    OptionDefinition{"", "retries", value, "N",
                     "Run a failed test again, up to N more times (default 0, or TEST_RETRIES). "
                     "A test that fails and then passes is flaky"},
    OptionDefinition{"", "flaky-result", value, "pass|fail",
                     "What a flaky test counts as (default pass)"},
    OptionDefinition{"", "time-limit", value, "SECONDS",
                     "Fail a test still running after SECONDS (default none, or TEST_TIME_LIMIT). "
                     "The children it started are sent SIGTERM, then SIGKILL after "
                     "TEST_TIME_LIMIT_GRACE seconds (default 5)"},
    OptionDefinition{"", "repeat", value, "N|until-failure",
                     "Run the selected tests N times (default 1, or TEST_REPEAT), or until an "
                     "iteration has a failure. With a shuffle each iteration prints its own "
                     "seed: the first uses the given seed, each later one a seed derived from "
                     "it and the iteration's number"},
    OptionDefinition{"h", "help", flag, "", "Display this message"},
    OptionDefinition{"", "logfile", value, "PATH", "Write logs to the specified file (deprecated)"},
    OptionDefinition{"", "no-capture", flag, "",
                     "don't capture stdout/stderr of each task, allow printing directly"},
    OptionDefinition{"", "test-threads", value, "n_threads",
                     "Number of threads used for running tests in parallel"},
    OptionDefinition{
        "", "skip", repeatable, "FILTER",
        "Skip tests whose names contain FILTER (this flag can be used multiple times)"},
    OptionDefinition{"q", "quiet", flag, "",
                     "Display one character per test instead of one line. Alias to --format=terse"},
    OptionDefinition{"", "exact", flag, "", "Exactly match filters rather than by substring"},
    OptionDefinition{
        "", "color", value, "auto|always|never",
        "Configure coloring of output:\n"
        "auto   = colorize if stdout is a tty and tests are run on serially (default);\n"
        "always = always colorize output;\n"
        "never  = never colorize output;\n"},
    OptionDefinition{"", "format", value, "pretty|terse|json|junit",
                     "Configure formatting of output:\n"
                     "pretty = Print verbose output;\n"
                     "terse  = Display one character per test;\n"
                     "json   = Output a json document;\n"
                     "junit  = Output a JUnit document\n"},
    OptionDefinition{"", "show-output", flag, "", "Show captured stdout of successful tests"},
    OptionDefinition{"Z", "", value, "unstable-options",
                     "Enable nightly-only flags:\n"
                     "unstable-options = Allow use of experimental features"},
    OptionDefinition{
        "", "report-time", flag, "",
        "Show execution time of each test.\n"
        "\n"
        "The shown time is coloured by a warn time and a critical time for each kind of "
        "test, read from the settings TEST_TIME_UNIT, TEST_TIME_INTEGRATION and "
        "TEST_TIME_DOCTEST.\n"
        "\n"
        "Each setting holds the warn time and the critical time in milliseconds, "
        "separated by a comma: `500,2000` warns at 0.5 seconds and marks 2 seconds as "
        "critical.\n"
        "\n"
        "Not available for --format=terse"},
    OptionDefinition{
        "", "ensure-time", flag, "",
        "Treat excess of the test execution time limit as error.\n"
        "\n"
        "The limits come from the settings TEST_TIME_UNIT, TEST_TIME_INTEGRATION and "
        "TEST_TIME_DOCTEST, each holding a warn time and a critical time in milliseconds, "
        "separated by a comma (for example `500,2000`: warn at 0.5 seconds, critical at 2 "
        "seconds).\n"
        "\n"
        "The critical time is the limit: a test that runs that long or longer fails."},
    OptionDefinition{"", "shuffle", flag, "", "Run tests in random order"},
    OptionDefinition{"", "shuffle-seed", value, "SEED",
                     "Run tests in random order; seed the random number generator with SEED"},
    OptionDefinition{"", "nocapture", flag, "", "Deprecated, use `--no-capture`", true},
};

}  // namespace

// The span refers to the constant array itself and copies nothing. The array has static storage,
// so the span and the pointers returned by the two lookups stay valid for the whole run.
std::span<const OptionDefinition> option_table() {
    return kOptions;
}

// Scans the table for the whole name, given without its dashes. There is no matching by prefix:
// "shuf" finds nothing, and "shuffle" does not find `shuffle-seed`. Hidden entries are found like
// the others, which is how `nocapture` remains accepted while the help leaves it out. The result
// is null for an unknown name, so callers have to test it before use.
const OptionDefinition* find_long_option(std::string_view long_name) {
    const auto found =
        std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionDefinition& o) {
            // The `Z` entry has an empty long name. Without the first test an empty `long_name`
            // would match that entry instead of giving null.
            return !o.long_name.empty() && o.long_name == long_name;
        });
    // The comparison with end() has to come first, because dereferencing the end iterator is
    // undefined. `&*` turns the iterator into a plain pointer to the table's own element.
    return found == kOptions.end() ? nullptr : &*found;
}

// Looks up a single character and respects its case: 'q' gives `quiet` and 'Z' gives the entry for
// unstable options, while 'z' gives null. As with long names, the result points into the table and
// is not owned by the caller.
const OptionDefinition* find_short_option(char short_name) {
    const auto found =
        std::find_if(kOptions.begin(), kOptions.end(), [&](const OptionDefinition& o) {
            // Entries without a short name hold an empty view, on which front() is undefined, so
            // the size is tested before the character is read.
            return o.short_name.size() == 1 && o.short_name.front() == short_name;
        });
    return found == kOptions.end() ? nullptr : &*found;
}

}  // namespace runner
