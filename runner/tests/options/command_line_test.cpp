// The command line: every error text with the order in which they are found, the options each
// argument sets, and help taking precedence over everything but a malformed argument list.
#include "options/command_line.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "command_line_stdout_capture.h"
#include "runner/assertions.h"

namespace runner {
namespace {

using Settings = std::map<std::string, std::string>;
// Unstable options need this setting as well as -Z on the command line; cases that pass only one
// of the two expect an error.
const Settings kUnstable{{"TEST_UNSTABLE_OPTIONS", "1"}};

// The settings are moved into the returned function, so it owns them and stays usable after the
// caller's map is gone.
Environment fake_environment(Settings settings) {
    return [settings = std::move(settings)](std::string_view name) -> std::optional<std::string> {
        // The map compares std::string keys, so the view has to be turned into a string for the
        // lookup. A missing name gives nullopt, which is not the same as an empty value:
        // TEST_NOCAPTURE set to "" turns capture off, while leaving it unset does not.
        const auto found = settings.find(std::string(name));
        if (found == settings.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// The cases list only what follows the program name; this puts "hook_chain" in front, the name the
// help test later expects in the usage line. The arguments are taken by value because they are
// changed here.
ParseResult parse(std::vector<std::string> arguments, const Settings& settings = {}) {
    arguments.insert(arguments.begin(), "hook_chain");
    return parse_command_line(arguments, fake_environment(settings));
}

// The brackets keep boundaries visible: one argument "a b" gives "[a b]", two arguments give
// "[a][b]", and a single empty argument gives "[]" where an empty list gives nothing.
std::string joined(const std::vector<std::string>& arguments) {
    std::string text;
    for (const std::string& argument : arguments) {
        text += "[" + argument + "]";
    }
    return text;
}

// Every field in one line, so a failed comparison shows which field differs.
std::string describe(const RunOptions& o) {
    std::ostringstream out;
    out << "list=" << o.list << " filters=" << joined(o.filters) << " exact=" << o.exact
        << " force_run_in_process=" << o.force_run_in_process
        << " exclude_expected_failure=" << o.exclude_expected_failure
        << " run_ignored=" << static_cast<int>(o.run_ignored) << " run_tests=" << o.run_tests
        << " bench=" << o.bench_benchmarks << " logfile=" << o.logfile.value_or("<none>")
        << " no_capture=" << o.no_capture << " color=" << static_cast<int>(o.color)
        << " format=" << static_cast<int>(o.format) << " shuffle=" << o.shuffle
        << " seed=" << (o.shuffle_seed ? std::to_string(*o.shuffle_seed) : "<none>")
        << " threads=" << (o.test_threads ? std::to_string(*o.test_threads) : "<none>")
        << " skip=" << joined(o.skip) << " time="
        << (o.time_options ? (o.time_options->enforce ? "enforce" : "report") : "<none>")
        << " show_output=" << o.show_output << " fail_fast=" << o.fail_fast << " repeat="
        << (o.repeat.until_failure ? "until-failure" : std::to_string(o.repeat.iterations))
        << " time_limit_ms="
        << (o.test_time_limit.limit ? std::to_string(o.test_time_limit.limit->count()) : "<none>")
        << " grace_ms=" << o.test_time_limit.grace.count();
    return out.str();
}

// The message is the complete expected text and is compared for equality, so a change of wording
// in the parser has to be repeated here.
struct ErrorCase {
    std::vector<std::string> arguments;
    Settings settings;
    std::string message;
};

// The fixture has no state. It exists so that the groups of cases below can be attached to one
// test body, each under its own prefix; a prefix may recur for the options fixture because it need
// only be unique within one suite.
class CommandLineErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(CommandLineErrorTest, ReportsTheFirstProblem) {
    const ErrorCase& c = GetParam();
    const ParseResult result = parse(c.arguments, c.settings);
    // The pointer is null when parsing gave options or help instead of an error, and the fatal
    // assertion keeps the next line from dereferencing it.
    const auto* error = std::get_if<CommandLineError>(&result);
    ASSERT_NE(error, nullptr) << joined(c.arguments);
    EXPECT_EQ(error->message, c.message) << joined(c.arguments);
}

// The leading space lets this follow the noun in each message, as in "The \"shuffle\" flag", "The
// \"shuffle-seed\" option" or "The \"json\" format".
const std::string kNightly = " is only accepted on the nightly compiler with -Z unstable-options";

// These errors come from splitting the arguments, before any value is interpreted. The reported
// name has two leading dashes and anything from "=" on removed, so "---exact" is named "-exact"
// and "--bogus=1" is named "bogus". In a cluster such as "-qx" the valid q is passed over and x is
// reported. In "-\xc3q" the broken byte becomes one replacement character and does not swallow the
// q. "--help=" is an error although the value is empty, and long and short spellings count as the
// same option for duplicates.
INSTANTIATE_TEST_SUITE_P(
    Reader, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{{"--bogus"}, {}, "Unrecognized option: 'bogus'"},
        ErrorCase{{"--bogus=1"}, {}, "Unrecognized option: 'bogus'"},
        ErrorCase{{"---exact"}, {}, "Unrecognized option: '-exact'"},
        ErrorCase{{"-x"}, {}, "Unrecognized option: 'x'"},
        ErrorCase{{"-qx"}, {}, "Unrecognized option: 'x'"},
        // A short option is a character, not a byte: the error names all of it and stays text.
        ErrorCase{{"-\u00e9"}, {}, "Unrecognized option: '\u00e9'"},
        ErrorCase{{"-q\u20ac"}, {}, "Unrecognized option: '\u20ac'"},
        ErrorCase{{"-\U0001F600q"}, {}, "Unrecognized option: '\U0001F600'"},
        ErrorCase{{"-\xc3q"}, {}, "Unrecognized option: '\ufffd'"},
        ErrorCase{{"--\xff"}, {}, "Unrecognized option: '\ufffd'"},
        // Reading the arguments comes before help.
        ErrorCase{{"--help", "--bogus"}, {}, "Unrecognized option: 'bogus'"},
        ErrorCase{{"--test-threads"}, {}, "Argument to option 'test-threads' missing"},
        ErrorCase{{"--skip"}, {}, "Argument to option 'skip' missing"},
        ErrorCase{{"-Z"}, kUnstable, "Argument to option 'Z' missing"},
        ErrorCase{{"-qZ"}, kUnstable, "Argument to option 'Z' missing"},
        ErrorCase{{"--list=yes"}, {}, "Option 'list' does not take an argument"},
        ErrorCase{{"--help="}, {}, "Option 'help' does not take an argument"},
        ErrorCase{{"--exact", "--exact"}, {}, "Option 'exact' given more than once"},
        ErrorCase{{"-q", "--quiet"}, {}, "Option 'quiet' given more than once"},
        ErrorCase{{"-hh"}, {}, "Option 'help' given more than once"},
        ErrorCase{{"--color=auto", "--color", "auto"}, {}, "Option 'color' given more than once"},
        ErrorCase{{"-Z", "unstable-options", "-Zunstable-options"},
                  kUnstable,
                  "Option 'Z' given more than once"},
        // The duplicate is only found once every argument has been read.
        ErrorCase{{"--exact", "--exact", "--bogus"}, {}, "Unrecognized option: 'bogus'"}));

// These arguments split correctly but fail when their values are interpreted. For the seed, the
// number is parsed before permission is checked: "abc" without -Z gives the number error, while
// "5" gives the nightly error. For --test-threads, "+0" parses as zero and gets the "must not be
// 0" text, whereas "+" alone has no digits after the sign and is an invalid digit.
// 18446744073709551616 is 2^64, one more than a 64-bit count can hold. Colour names are
// case-sensitive, so "Always" is refused.
INSTANTIATE_TEST_SUITE_P(
    Builder, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{{"-Z", "unstable-options"},
                  {},
                  "the option `Z` is only accepted on the nightly compiler"},
        // The permission is checked before the value.
        ErrorCase{{"-Z", "stable"}, {}, "the option `Z` is only accepted on the nightly compiler"},
        ErrorCase{{"-Z", "stable"}, kUnstable, "Unrecognized option to `Z`"},
        ErrorCase{{"-Z", "unstable-options", "--format", "json"},
                  {},
                  "the option `Z` is only accepted on the nightly compiler"},
        ErrorCase{{"--force-run-in-process"}, {}, "The \"force-run-in-process\" flag" + kNightly},
        ErrorCase{{"--exclude-should-fail"}, {}, "The \"exclude-should-fail\" flag" + kNightly},
        ErrorCase{{"--fail-fast"}, {}, "The \"fail-fast\" flag" + kNightly},
        ErrorCase{{"--report-time"}, {}, "The \"report-time\" flag" + kNightly},
        ErrorCase{{"--ensure-time"}, {}, "The \"ensure-time\" flag" + kNightly},
        ErrorCase{{"--shuffle"}, {}, "The \"shuffle\" flag" + kNightly},
        // Without -Z the setting alone allows nothing.
        ErrorCase{{"--fail-fast"}, kUnstable, "The \"fail-fast\" flag" + kNightly},
        // The unstable flags are checked in their fixed order, not in command-line order.
        ErrorCase{
            {"--shuffle", "--ensure-time", "--fail-fast"}, {}, "The \"fail-fast\" flag" + kNightly},
        ErrorCase{{"--shuffle-seed", "abc"},
                  {},
                  "argument for --shuffle-seed must be a number (error: invalid digit found in "
                  "string)"},
        ErrorCase{{"--shuffle-seed", "18446744073709551616"},
                  {},
                  "argument for --shuffle-seed must be a number (error: number too large to fit "
                  "in target type)"},
        ErrorCase{{"--shuffle-seed="},
                  kUnstable,
                  "argument for --shuffle-seed must be a number (error: cannot parse integer from "
                  "empty string)"},
        ErrorCase{{"--shuffle-seed", "-1", "-Zunstable-options"},
                  kUnstable,
                  "argument for --shuffle-seed must be a number (error: invalid digit found in "
                  "string)"},
        ErrorCase{{"--shuffle-seed", "5"}, {}, "The \"shuffle-seed\" option" + kNightly},
        ErrorCase{{"--include-ignored", "--ignored"},
                  {},
                  "the options --include-ignored and --ignored are mutually exclusive"},
        ErrorCase{{"--test-threads", "0"}, {}, "argument for --test-threads must not be 0"},
        ErrorCase{{"--test-threads=+0"}, {}, "argument for --test-threads must not be 0"},
        ErrorCase{{"--test-threads", "abc"},
                  {},
                  "argument for --test-threads must be a number > 0 (error: invalid digit found "
                  "in string)"},
        ErrorCase{{"--test-threads", "-2"},
                  {},
                  "argument for --test-threads must be a number > 0 (error: invalid digit found "
                  "in string)"},
        ErrorCase{{"--test-threads", "+"},
                  {},
                  "argument for --test-threads must be a number > 0 (error: invalid digit found "
                  "in string)"},
        ErrorCase{{"--test-threads="},
                  {},
                  "argument for --test-threads must be a number > 0 (error: cannot parse integer "
                  "from empty string)"},
        ErrorCase{{"--test-threads", "18446744073709551616"},
                  {},
                  "argument for --test-threads must be a number > 0 (error: number too large to "
                  "fit in target type)"},
        ErrorCase{{"--color", "sometimes"},
                  {},
                  "argument for --color must be auto, always, or never (was sometimes)"},
        ErrorCase{{"--color", "Always"},
                  {},
                  "argument for --color must be auto, always, or never (was Always)"},
        ErrorCase{{"--format", "json"}, {}, "The \"json\" format" + kNightly},
        ErrorCase{{"--format=junit"}, {}, "The \"junit\" format" + kNightly},
        ErrorCase{{"--format", "xml"},
                  {},
                  "argument for --format must be pretty, terse, json or junit (was xml)"},
        ErrorCase{{"-Zunstable-options", "--format", ""},
                  kUnstable,
                  "argument for --format must be pretty, terse, json or junit (was )"}));

// When several values are wrong, the builder's order decides which one is reported.
INSTANTIATE_TEST_SUITE_P(
    BuilderOrder, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{{"--format", "x", "--color", "y", "--test-threads", "0", "--ignored",
                   "--include-ignored", "--shuffle-seed", "z", "--fail-fast"},
                  {},
                  "The \"fail-fast\" flag" + kNightly},
        ErrorCase{{"--format", "x", "--color", "y", "--test-threads", "0", "--ignored",
                   "--include-ignored", "--shuffle-seed", "z"},
                  {},
                  "argument for --shuffle-seed must be a number (error: invalid digit found in "
                  "string)"},
        ErrorCase{{"--format", "x", "--color", "y", "--test-threads", "0", "--ignored",
                   "--include-ignored"},
                  {},
                  "the options --include-ignored and --ignored are mutually exclusive"},
        ErrorCase{{"--format", "x", "--color", "y", "--test-threads", "0"},
                  {},
                  "argument for --test-threads must not be 0"},
        ErrorCase{{"--format", "x", "--color", "y"},
                  {},
                  "argument for --color must be auto, always, or never (was y)"}));

// A case states its result as changes to a default RunOptions. An empty function therefore says
// that the arguments leave every compared field at its default.
struct OptionsCase {
    std::vector<std::string> arguments;
    Settings settings;
    std::function<void(RunOptions&)> expect;  // applied to the defaults
};

// Like the error fixture it is stateless and serves several groups of cases, here those that must
// parse successfully.
class CommandLineOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(CommandLineOptionsTest, SetsExactlyTheseFields) {
    const OptionsCase& c = GetParam();
    // The result is declared outside the lambda because capture_stdout takes a function returning
    // nothing, so the parsed value has to leave through the captured reference.
    ParseResult result;
    // Parsing may print the logfile warning; keep it out of the test log.
    testing::capture_stdout([&] { result = parse(c.arguments, c.settings); });
    const auto* options = std::get_if<RunOptions>(&result);
    // On failure the output tells the two wrong outcomes apart: the parser's error text, or "help"
    // if help was requested.
    ASSERT_NE(options, nullptr) << joined(c.arguments) << ": "
                                << (std::holds_alternative<CommandLineError>(result)
                                        ? std::get<CommandLineError>(result).message
                                        : "help");
    // Starting from the defaults means an argument that changes an additional described field
    // fails the test, not just one that misses its own field.
    RunOptions expected;
    c.expect(expected);
    EXPECT_EQ(describe(*options), describe(expected)) << joined(c.arguments);
}

// The value is empty but the name is present, which separates a check for presence from a check of
// the content.
const Settings kUnstableEmpty{{"TEST_UNSTABLE_OPTIONS", ""}};

// Some outcomes depend on how arguments combine. With "--format=pretty" and "-q" the explicit
// format wins over the quiet flag. "+007" is read as 7, and 18446744073709551615, which is 2^64 -
// 1, is the largest thread count accepted. "--bench" alone switches tests off, adding "--test"
// keeps both kinds on, and "--test" alone equals the defaults.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineOptionsTest,
    ::testing::Values(
        OptionsCase{{}, {}, [](RunOptions&) {}},
        OptionsCase{{"a", "--exact", "b", "-"},
                    {},
                    [](RunOptions& o) {
                        // A lone "-" is a filter and not an option. Filters keep their order even
                        // with an option between them.
                        o.filters = {"a", "b", "-"};
                        o.exact = true;
                    }},
        OptionsCase{{"--list", "--", "--exact", "-q"},
                    {},
                    [](RunOptions& o) {
                        o.list = true;
                        // After "--" everything is a filter, so exact stays false and the format
                        // stays at its default although both flags appear.
                        o.filters = {"--exact", "-q"};
                    }},
        // A value-taking option takes the next argument whatever it looks like.
        OptionsCase{{"--skip", "--exact", "--skip=x=y", "--skip", "--"},
                    {},
                    [](RunOptions& o) {
                        // Three values result from the five arguments. "--exact" is consumed as a
                        // value, so the exact flag is not set; "--skip=x=y" is split at the first
                        // "=" only; the final "--" is a value too and does not end the options.
                        o.skip = {"--exact", "x=y", "--"};
                    }},
        OptionsCase{{"--test-threads=4"}, {}, [](RunOptions& o) { o.test_threads = 4; }},
        OptionsCase{{"--test-threads", "+007"}, {}, [](RunOptions& o) { o.test_threads = 7; }},
        OptionsCase{{"--test-threads", "18446744073709551615"},
                    {},
                    [](RunOptions& o) { o.test_threads = 18446744073709551615ULL; }},
        OptionsCase{{"-q"}, {}, [](RunOptions& o) { o.format = FormatChoice::terse; }},
        OptionsCase{{"--format=pretty", "-q"}, {}, [](RunOptions&) {}},
        OptionsCase{
            {"--format", "terse"}, {}, [](RunOptions& o) { o.format = FormatChoice::terse; }},
        OptionsCase{{"--color", "always", "--show-output"},
                    {},
                    [](RunOptions& o) {
                        o.color = ColorChoice::always;
                        o.show_output = true;
                    }},
        OptionsCase{{"--color=never"}, {}, [](RunOptions& o) { o.color = ColorChoice::never; }},
        OptionsCase{{"--color=auto"}, {}, [](RunOptions&) {}},
        OptionsCase{
            {"--include-ignored"}, {}, [](RunOptions& o) { o.run_ignored = RunIgnored::yes; }},
        OptionsCase{{"--ignored"}, {}, [](RunOptions& o) { o.run_ignored = RunIgnored::only; }},
        OptionsCase{{"--bench"},
                    {},
                    [](RunOptions& o) {
                        o.bench_benchmarks = true;
                        // Asking for benchmarks alone excludes the tests, so two fields change for
                        // this one flag.
                        o.run_tests = false;
                    }},
        OptionsCase{{"--bench", "--test"}, {}, [](RunOptions& o) { o.bench_benchmarks = true; }},
        OptionsCase{{"--test"}, {}, [](RunOptions&) {}},
        OptionsCase{{"--logfile", "out.log"}, {}, [](RunOptions& o) { o.logfile = "out.log"; }}));

// --repeat is stable: none of these needs -Z. The option wins over the setting, even a bad one.
INSTANTIATE_TEST_SUITE_P(
    Repeat, CommandLineOptionsTest,
    ::testing::Values(
        OptionsCase{{"--repeat", "1"}, {}, [](RunOptions&) {}},
        OptionsCase{{"--repeat", "3"}, {}, [](RunOptions& o) { o.repeat.iterations = 3; }},
        OptionsCase{{"--repeat=+2"}, {}, [](RunOptions& o) { o.repeat.iterations = 2; }},
        OptionsCase{{"--repeat", "18446744073709551615"},
                    {},
                    [](RunOptions& o) { o.repeat.iterations = 18446744073709551615ULL; }},
        OptionsCase{{"--repeat", "until-failure"},
                    {},
                    [](RunOptions& o) { o.repeat.until_failure = true; }},
        OptionsCase{{}, {{"TEST_REPEAT", "4"}}, [](RunOptions& o) { o.repeat.iterations = 4; }},
        OptionsCase{{},
                    {{"TEST_REPEAT", "until-failure"}},
                    [](RunOptions& o) { o.repeat.until_failure = true; }},
        OptionsCase{{"--repeat", "2"},
                    {{"TEST_REPEAT", "until-failure"}},
                    [](RunOptions& o) { o.repeat.iterations = 2; }},
        OptionsCase{{"--repeat", "5"}, {{"TEST_REPEAT", "0"}}, [](RunOptions& o) {
                        // TEST_REPEAT set to "0" is an error when it is used, as the Repeat error
                        // cases show. That it passes here proves the setting is not checked once
                        // the option is given.
                        o.repeat.iterations = 5;
                    }}));

// Limits in decimal seconds, to the millisecond; the option wins over the setting.
INSTANTIATE_TEST_SUITE_P(
    TestTimeLimit, CommandLineOptionsTest,
    ::testing::Values(
        OptionsCase{{"--time-limit", "1"},
                    {},
                    [](RunOptions& o) { o.test_time_limit.limit = std::chrono::seconds(1); }},
        OptionsCase{
            {"--time-limit=1.5"},
            {{"TEST_TIME_LIMIT", "x"}},
            [](RunOptions& o) { o.test_time_limit.limit = std::chrono::milliseconds(1500); }},
        OptionsCase{
            {},
            {{"TEST_TIME_LIMIT", ".5"}},
            [](RunOptions& o) { o.test_time_limit.limit = std::chrono::milliseconds(500); }},
        OptionsCase{{},
                    {{"TEST_TIME_LIMIT", "+0.001"}},
                    [](RunOptions& o) { o.test_time_limit.limit = std::chrono::milliseconds(1); }},
        OptionsCase{{},
                    {{"TEST_TIME_LIMIT", "2.250000"}, {"TEST_TIME_LIMIT_GRACE", "0"}},
                    [](RunOptions& o) {
                        // Trailing zeros beyond the third decimal are accepted because they add no
                        // precision: 2.250000 s is exactly 2250 ms. A grace of 0 is valid, unlike
                        // a limit of 0.
                        o.test_time_limit.limit = std::chrono::milliseconds(2250);
                        o.test_time_limit.grace = std::chrono::milliseconds(0);
                    }},
        OptionsCase{
            {},
            {{"TEST_TIME_LIMIT_GRACE", "0.25"}},
            [](RunOptions& o) { o.test_time_limit.grace = std::chrono::milliseconds(250); }},
        OptionsCase{{"--time-limit", "4294967295.999"}, {}, [](RunOptions& o) {
                        // This is the largest limit accepted: 4294967295 * 1000 + 999 =
                        // 4294967295999 ms. One millisecond more would be 4294967296 s, which the
                        // error cases expect to be too large. The result does not fit in 32 bits.
                        o.test_time_limit.limit = std::chrono::milliseconds(4294967295999);
                    }}));

// The parenthesis is left open on purpose; each case appends its reason and the closing one.
const std::string kLimitError = "argument for --time-limit must be a number of seconds (error: ";

// Values finer than a millisecond are refused and not rounded: 0.0009 s is 0.9 ms and fails for
// its precision, while a plain 0 is well formed but below the minimum. Only decimal digits with
// one point are read, so exponents, "inf", "NaN", signs such as "-" and leading spaces all end as
// an invalid digit. "." has no digits on either side and counts as empty. A bad setting is
// reported in another form, which names the variable and quotes its value.
INSTANTIATE_TEST_SUITE_P(
    TestTimeLimit, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{{"--time-limit", "0"}, {}, kLimitError + "must be at least 0.001 s)"},
        ErrorCase{{"--time-limit", "0.0009"}, {}, kLimitError + "finer than a millisecond)"},
        ErrorCase{{"--time-limit", "0.0001"}, {}, kLimitError + "finer than a millisecond)"},
        ErrorCase{{"--time-limit", "-1"}, {}, kLimitError + "invalid digit found in string)"},
        ErrorCase{{"--time-limit", "-0.5"}, {}, kLimitError + "invalid digit found in string)"},
        ErrorCase{{"--time-limit", "NaN"}, {}, kLimitError + "invalid digit found in string)"},
        ErrorCase{{"--time-limit", "inf"}, {}, kLimitError + "invalid digit found in string)"},
        ErrorCase{{"--time-limit", "1e3"}, {}, kLimitError + "invalid digit found in string)"},
        ErrorCase{{"--time-limit", "1.5.0"}, {}, kLimitError + "invalid digit found in string)"},
        ErrorCase{{"--time-limit", "1.-5"}, {}, kLimitError + "invalid digit found in string)"},
        ErrorCase{{"--time-limit", " 1"}, {}, kLimitError + "invalid digit found in string)"},
        ErrorCase{
            {"--time-limit", "."}, {}, kLimitError + "cannot parse integer from empty string)"},
        ErrorCase{
            {"--time-limit", ""}, {}, kLimitError + "cannot parse integer from empty string)"},
        ErrorCase{{"--time-limit", "4294967296"},
                  {},
                  kLimitError + "number too large to fit in target type)"},
        ErrorCase{{"--time-limit", "99999999999999999999.5"},
                  {},
                  kLimitError + "number too large to fit in target type)"},
        ErrorCase{
            {},
            {{"TEST_TIME_LIMIT", "0.5s"}},
            "TEST_TIME_LIMIT is `0.5s`, should be a number of seconds (invalid digit found in "
            "string)"},
        ErrorCase{{},
                  {{"TEST_TIME_LIMIT_GRACE", "-0.5"}},
                  "TEST_TIME_LIMIT_GRACE is `-0.5`, should be a number of seconds (invalid digit "
                  "found in string)"}));

// The option's cases append a reason in parentheses to this text. A zero does not use it, since it
// has a message of its own.
const std::string kRepeatError = "argument for --repeat must be a number > 0 or until-failure";
// It starts with the backquote that closes the quoted value, so "TEST_REPEAT is `0" plus this text
// forms the whole message. No reason is added, and a zero gets the same wording as a malformed
// number.
const std::string kRepeatSettingError = "`, should be a number > 0 or until-failure";

// Zero is recognised by value, so "000" is refused like "0". Anything other than the exact word
// "until-failure" is read as a number, which is why "until_failure" with an underscore is reported
// as an invalid digit. An empty TEST_REPEAT is an error and not the same as an unset one.
INSTANTIATE_TEST_SUITE_P(
    Repeat, CommandLineErrorTest,
    ::testing::Values(
        ErrorCase{{"--repeat", "0"}, {}, "argument for --repeat must not be 0"},
        ErrorCase{{"--repeat", "000"}, {}, "argument for --repeat must not be 0"},
        ErrorCase{{"--repeat", "-1"}, {}, kRepeatError + " (error: invalid digit found in string)"},
        ErrorCase{
            {"--repeat", "twice"}, {}, kRepeatError + " (error: invalid digit found in string)"},
        ErrorCase{{"--repeat", "until_failure"},
                  {},
                  kRepeatError + " (error: invalid digit found in string)"},
        ErrorCase{{"--repeat", ""},
                  {},
                  kRepeatError + " (error: cannot parse integer from empty string)"},
        ErrorCase{{"--repeat", "18446744073709551616"},
                  {},
                  kRepeatError + " (error: number too large to fit in target type)"},
        ErrorCase{{"--repeat"}, {}, "Argument to option 'repeat' missing"},
        ErrorCase{{"--repeat", "2", "--repeat", "3"}, {}, "Option 'repeat' given more than once"},
        ErrorCase{{}, {{"TEST_REPEAT", "0"}}, "TEST_REPEAT is `0" + kRepeatSettingError},
        ErrorCase{{}, {{"TEST_REPEAT", "-3"}}, "TEST_REPEAT is `-3" + kRepeatSettingError},
        ErrorCase{{}, {{"TEST_REPEAT", ""}}, "TEST_REPEAT is `" + kRepeatSettingError},
        ErrorCase{{},
                  {{"TEST_REPEAT", "99999999999999999999"}},
                  "TEST_REPEAT is `99999999999999999999" + kRepeatSettingError}));

// Both spellings of the flag set the same field. For the setting, only the exact text "0" leaves
// capture on: "00" turns it off although its number is zero, and so does an empty value.
INSTANTIATE_TEST_SUITE_P(
    Capture, CommandLineOptionsTest,
    ::testing::Values(
        OptionsCase{{"--nocapture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        OptionsCase{{"--no-capture"}, {}, [](RunOptions& o) { o.no_capture = true; }},
        OptionsCase{{}, {{"TEST_NOCAPTURE", "1"}}, [](RunOptions& o) { o.no_capture = true; }},
        OptionsCase{{}, {{"TEST_NOCAPTURE", ""}}, [](RunOptions& o) { o.no_capture = true; }},
        OptionsCase{{}, {{"TEST_NOCAPTURE", "00"}}, [](RunOptions& o) { o.no_capture = true; }},
        OptionsCase{{}, {{"TEST_NOCAPTURE", "0"}}, [](RunOptions&) {}}));

// Each case that relies on an unstable option supplies both -Z and the permission setting. In
// "-qZunstable-options" the q is taken as a flag and the rest of the cluster becomes the value of
// Z; the explicit junit format then wins over quiet. TEST_SHUFFLE works like a switch: "yes" turns
// shuffling on, "0" leaves it off. A seed given by option or setting fills shuffle_seed without
// setting shuffle.
INSTANTIATE_TEST_SUITE_P(
    Unstable, CommandLineOptionsTest,
    ::testing::Values(
        OptionsCase{{"-Zunstable-options", "--fail-fast", "--force-run-in-process",
                     "--exclude-should-fail"},
                    kUnstable,
                    [](RunOptions& o) {
                        // All three flags are combined in one case, which shows that a single -Z
                        // covers any number of them.
                        o.fail_fast = true;
                        o.force_run_in_process = true;
                        o.exclude_expected_failure = true;
                    }},
        // An empty permission setting is still present.
        OptionsCase{{"-Z", "unstable-options", "--format", "json"},
                    kUnstableEmpty,
                    [](RunOptions& o) { o.format = FormatChoice::json; }},
        OptionsCase{{"-qZunstable-options", "--format=junit"},
                    kUnstable,
                    [](RunOptions& o) { o.format = FormatChoice::junit; }},
        OptionsCase{{"-Zunstable-options", "--report-time"},
                    kUnstable,
                    [](RunOptions& o) { o.time_options = TimeOptions{}; }},
        OptionsCase{{"-Zunstable-options", "--ensure-time"},
                    kUnstable,
                    [](RunOptions& o) {
                        // The optional must hold a value before enforce can be set through it.
                        // This is also the whole difference between the two flags: --report-time
                        // leaves enforce at its default, --ensure-time sets it.
                        o.time_options = TimeOptions{};
                        o.time_options->enforce = true;
                    }},
        OptionsCase{{"-Zunstable-options", "--shuffle"},
                    kUnstable,
                    [](RunOptions& o) { o.shuffle = true; }},
        OptionsCase{{"-Zunstable-options", "--shuffle-seed", "+42"},
                    kUnstable,
                    [](RunOptions& o) { o.shuffle_seed = 42; }},
        OptionsCase{{"-Zunstable-options", "--shuffle-seed=18446744073709551615"},
                    kUnstable,
                    [](RunOptions& o) { o.shuffle_seed = 18446744073709551615ULL; }},
        // The shuffle settings count only where unstable options are allowed.
        OptionsCase{{}, {{"TEST_SHUFFLE", "1"}, {"TEST_SHUFFLE_SEED", "x"}}, [](RunOptions&) {}},
        OptionsCase{{"-Zunstable-options"},
                    {{"TEST_UNSTABLE_OPTIONS", "1"}, {"TEST_SHUFFLE", "yes"}},
                    [](RunOptions& o) { o.shuffle = true; }},
        OptionsCase{{"-Zunstable-options"},
                    {{"TEST_UNSTABLE_OPTIONS", "1"}, {"TEST_SHUFFLE", "0"}},
                    [](RunOptions&) {}},
        OptionsCase{{"-Zunstable-options"},
                    {{"TEST_UNSTABLE_OPTIONS", "1"}, {"TEST_SHUFFLE_SEED", "+9"}},
                    [](RunOptions& o) { o.shuffle_seed = 9; }},
        // A seed on the command line wins, and the setting is not even read.
        OptionsCase{{"-Zunstable-options", "--shuffle-seed", "3"},
                    {{"TEST_UNSTABLE_OPTIONS", "1"}, {"TEST_SHUFFLE_SEED", "bad"}},
                    [](RunOptions& o) { o.shuffle_seed = 3; }}));

// Several of these lists hold something that would otherwise be reported or printed: zero threads,
// an unknown value for Z, an unstable flag without permission, or a log file with its warning.
// They must still give help, wherever the help option stands, even inside a cluster such as "-qh".
TEST(CommandLineHelp, ComesBeforeEveryBuilderCheck) {
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"},
             {"-h"},
             {"-qh"},
             {"-hq"},
             {"--help", "--test-threads", "0", "--format", "json"},
             {"-Z", "stable", "-h", "--fail-fast"},
             {"--list", "--help", "--logfile", "x"},
         }) {
        ParseResult result;
        const std::string printed = testing::capture_stdout([&] { result = parse(arguments); });
        const auto* help = std::get_if<HelpRequested>(&result);
        ASSERT_NE(help, nullptr) << joined(arguments);
        // The newline is part of the prefix, so nothing may follow the usage text on its first
        // line.
        EXPECT_TRUE(help->text.starts_with("Usage: hook_chain [OPTIONS] [FILTERS...]\n"));
        // The caller prints the help; parsing prints nothing, not even the logfile warning.
        EXPECT_EQ(printed, "") << joined(arguments);
    }
}

TEST(CommandLineHelp, NamesTheProgramAsGiven) {
    // This calls parse_command_line directly, because parse would insert "hook_chain" and hide the
    // name under test. If the result is not help, std::get throws and the test fails.
    auto usage_line = [](const std::vector<std::string>& arguments) {
        const ParseResult result = parse_command_line(arguments, fake_environment({}));
        const std::string& text = std::get<HelpRequested>(result).text;
        // The text is a reference into the local result, so the first line is copied out before
        // that result is destroyed.
        return text.substr(0, text.find('\n'));
    };
    // The name is used unchanged: the path is not cut off and the space is not quoted.
    EXPECT_EQ(usage_line({"./build/hook chain", "-h"}),
              "Usage: ./build/hook chain [OPTIONS] [FILTERS...]");
    // With no argument list at all there is no help option either; an empty list is the defaults.
    EXPECT_TRUE(std::holds_alternative<RunOptions>(parse_command_line({}, fake_environment({}))));
}

TEST(CommandLineLogfile, WarnsOnStandardOutputOnlyWhenTheCommandLineIsValid) {
    ParseResult result;
    // Parsing happens inside the capture because the warning is written during parsing, not later
    // by the code that uses the options.
    std::string printed = testing::capture_stdout([&] {
        result = parse({"--logfile=run.log", "--list"});
    });
    // Equality also fixes that the warning ends without a line break.
    EXPECT_EQ(printed, "warning: `--logfile` is deprecated");
    ASSERT_TRUE(std::holds_alternative<RunOptions>(result));
    EXPECT_EQ(std::get<RunOptions>(result).logfile, "run.log");

    // The same log file is given with an invalid format. The error is found before the warning
    // would be printed, so the output stays empty; both variables are overwritten, leaving nothing
    // over from the first half.
    printed = testing::capture_stdout([&] {
        result = parse({"--logfile", "run.log", "--format", "xml"});
    });
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(std::holds_alternative<CommandLineError>(result));
}

// A bad --shuffle-seed comes back as a CommandLineError, but a bad seed in the setting is thrown
// as a Failure from within parsing. Code that calls the parser cannot rely on the returned result
// alone.
TEST(CommandLineShuffleSeedSetting, MalformedValueStopsTheProcess) {
    // The values cover letters, no digits at all, a negative number, 2^64 (one too large for 64
    // bits) and a leading space, which is not skipped.
    for (const std::string value : {"abc", "", "-1", "18446744073709551616", " 1"}) {
        try {
            // Both -Z and the permission setting are needed here; without them the seed setting is
            // ignored, as the Unstable cases show with the value "x".
            parse({"-Zunstable-options"},
                  {{"TEST_UNSTABLE_OPTIONS", "1"}, {"TEST_SHUFFLE_SEED", value}});
            // This line is reached only if parsing returned normally, so without it a missing
            // exception would let the test pass.
            ADD_FAILURE() << "no failure for `" << value << "`";
        } catch (const Failure& failure) {
            // One message serves every kind of malformed value: it quotes the value but gives no
            // reason, unlike the option's error.
            EXPECT_EQ(failure.message(),
                      "TEST_SHUFFLE_SEED is `" + value + "`, should be a number.");
        }
    }
}

}  // namespace
}  // namespace runner
