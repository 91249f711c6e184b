// Whole outputs of the terse, json and junit reports over one table of completions that holds
// every kind of result, pinned by golden files; and the behaviours that a golden file does not
// show by itself (rows of dots, benchmarks, colours, listings).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

#include "formats_support.h"
#include "process/child_process.h"
#include "report/json_format.h"
#include "report/junit_format.h"
#include "report/terse_format.h"
#include "runner/utf8.h"

namespace runner::testing {
namespace {

using namespace std::chrono_literals;

// Output with bytes that each report must treat specially: a tab, a CDATA end, a processing
// instruction start, an escape sequence, an invalid UTF-8 byte, a CR LF pair and no final line
// break.
const std::string kOddOutput =
    "tab\there ]]> <?xml \x1b[1mbold\x1b[0m \xff done\r\nlast line without break";

// Gives the eleven completions that the golden files are built on. Their order and text are pinned
// there, and EveryLineParsesAndCarriesTheOriginalText counts on the number eleven, so a new row
// means changes in both places. With timed false no completion has a time; with timed true all but
// the two ignored ones do.
std::vector<TestCompletion> showcase(bool timed) {
    const auto time = [timed](std::chrono::nanoseconds t) {
        return timed ? std::optional(t) : std::nullopt;
    };
    // The times run from 0 ns and 1 ns up to 1234567891 ns, so that very small values, whole
    // milliseconds and values above a second all pass through each format's number printing.
    return {
        completion(test_named("alpha::passes"), outcome::Passed{}, "", time(12ms)),
        completion(test_named("alpha::passes_with_output"), outcome::Passed{},
                   "hello from a passing test\n", time(500us)),
        completion(test_named("alpha::fails"), outcome::Failed{},
                   "\nthread 'alpha::fails' (7) failed at src/alpha.cpp:3:5:\n"
                   "assertion `left == right` failed\n  left: 1\n right: 2\n",
                   time(3ms)),
        completion(
            test_named("beta::fails_with_message"),
            outcome::FailedWithMessage{"test did not fail as \"expected\" at src/beta.cpp:10:4"},
            "", time(250ms)),
        completion(ignored_test("beta::ignored", std::nullopt), outcome::Ignored{}),
        completion(ignored_test("beta::ignored_with_message", "needs <network> & \"time\""),
                   outcome::Ignored{}),
        completion(test_named("slow_integration_test", TestKind::integration),
                   outcome::FailedCriticalTime{}, "waited\n", time(1500ms)),
        completion(test_named("gamma::writes_odd_bytes"), outcome::Failed{}, kOddOutput, time(1ns)),
        completion(test_named("src/lib.cpp - widget::make (line 12)", TestKind::documentation),
                   outcome::Passed{}, "", time(40ms)),
        completion(test_named("custom harness case", TestKind::other), outcome::Passed{}, "",
                   time(0ns)),
        completion(test_named("top_level_test"), outcome::Passed{}, "top\n", time(1234567891ns)),
    };
}

enum class Format { terse, json, junit };

std::unique_ptr<ReportFormat> make(Format format, OutputSink& sink, bool multi_threaded = false,
                                   bool show_output = false) {
    // Colour is off and there are no time options, so the text is plain whatever the sink says
    // about being a terminal.
    const FormatContext context{sink, false, multi_threaded, {}, show_output};
    switch (format) {
        case Format::terse:
            return std::make_unique<TerseFormat>(context);
        case Format::json:
            return std::make_unique<JsonFormat>(context);
        case Format::junit:
            break;
    }
    // The junit case breaks out of the switch to reach this line, so every path returns a format.
    // An enumerator added without a case of its own would end up here as junit too.
    return std::make_unique<JunitFormat>(context);
}

// One parameter set of ShowcaseTest. The golden name serves both as the file to compare with and
// as the source of the test's name.
struct ShowcaseCase {
    const char* golden;
    Format format;
    bool timed;
    bool show_output;
};

// Runs the showcase through one format and returns all the text it wrote. The golden field is not
// read here, so callers that only want the text pass an empty one. The run's verdict is handed out
// only when a pointer is given.
std::string run_showcase(const ShowcaseCase& c, bool* succeeded = nullptr) {
    RecordingSink sink;
    auto format = make(c.format, sink, false, c.show_output);
    RunTally tally;
    tally.filtered_out = 3;
    // A fixed duration in place of a measured one keeps the output the same in every run, which
    // the golden files need.
    tally.elapsed = 2345678901ns;
    // The flag goes to the tally as well as to the format's context, and the two must agree.
    tally.show_output = c.show_output;
    const bool ok = run_through(*format, tally, showcase(c.timed));
    if (succeeded != nullptr) {
        *succeeded = ok;
    }
    return sink.text();
}

class ShowcaseTest : public ::testing::TestWithParam<ShowcaseCase> {};

TEST_P(ShowcaseTest, WholeOutputMatchesGolden) {
    bool ok = true;
    const std::string text = run_showcase(GetParam(), &ok);
    expect_golden(GetParam().golden, text);
    EXPECT_FALSE(ok) << "a run with failures must not succeed";
}

INSTANTIATE_TEST_SUITE_P(
    Formats, ShowcaseTest,
    ::testing::Values(ShowcaseCase{"terse_showcase.txt", Format::terse, false, false},
                      ShowcaseCase{"terse_showcase_show_output.txt", Format::terse, false, true},
                      ShowcaseCase{"json_showcase.txt", Format::json, false, false},
                      ShowcaseCase{"json_showcase_timed_show_output.txt", Format::json, true, true},
                      ShowcaseCase{"junit_showcase.txt", Format::junit, false, false},
                      ShowcaseCase{"junit_showcase_timed_show_output.txt", Format::junit, true,
                                   true}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so the name is cut at the dot:
        // terse_showcase.txt becomes terse_showcase. Golden names must therefore differ before
        // their first dot.
        std::string name = info.param.golden;
        return name.substr(0, name.find('.'));
    });

TEST(TerseFormat, MeasuredTimesAreNeverShown) {
    // Comparing a timed run with an untimed one needs no golden file: if any measured time reached
    // the terse output, the two texts would differ.
    for (const bool show_output : {false, true}) {
        EXPECT_EQ(run_showcase({"", Format::terse, false, show_output}),
                  run_showcase({"", Format::terse, true, show_output}));
    }
}

TEST(TerseFormat, BreaksRowsAfter87ResultsAndCountsFailuresInTheProgress) {
    // 39 passes, a failure that ends the row early, then enough results for one full row of 87
    // and part of another, ignored tests among them.
    std::vector<TestCompletion> completions;
    const auto add = [&](int count, TestOutcome outcome) {
        for (int i = 0; i < count; ++i) {
            // Names count on from the size of the list, so they run from t1 to t200 across all the
            // calls below.
            completions.push_back(
                completion(test_named("t" + std::to_string(completions.size() + 1)), outcome));
        }
    };
    add(39, outcome::Passed{});
    // This failure is result 40. The full row then covers results 41 to 127, and the last row
    // holds the remaining 73, with the ignored tests as results 141 and 142.
    add(1, outcome::Failed{});
    add(100, outcome::Passed{});
    add(2, outcome::Ignored{});
    add(58, outcome::Passed{});
    RecordingSink sink;
    TerseFormat format(FormatContext{sink, false, true, {}});
    RunTally tally;
    run_through(format, tally, completions);
    expect_golden("terse_rows.txt", sink.text());
}

TEST(TerseFormat, ExactlyOneFullRowEndsWithItsProgress) {
    std::vector<TestCompletion> completions;
    // 87 results are the boundary case. The row must end with its progress once, and the end of
    // the run must add neither a second progress nor an empty row.
    for (int i = 0; i < 87; ++i) {
        completions.push_back(completion(test_named("t" + std::to_string(i)), outcome::Passed{}));
    }
    RecordingSink sink;
    TerseFormat format(FormatContext{sink, false, false, {}});
    RunTally tally;
    EXPECT_TRUE(run_through(format, tally, completions));
    // The tally has no elapsed time set, so the result line stops after the filtered count,
    // without a "finished in" part.
    EXPECT_EQ(sink.text(), "\nrunning 87 tests\n" + std::string(87, '.') +
                               " 87/87\n\ntest result: ok. 87 passed; 0 failed; 0 ignored; "
                               "0 measured; 0 filtered out\n\n");
}

TEST(TerseFormat, ColoursResultCharactersOnATerminal) {
    RecordingSink sink(/*terminal=*/true);
    // Both conditions for colour are met here: the sink reports a terminal and the context asks
    // for colour. The three completions give a pass, an ignored test and an exceeded time limit,
    // one for each colour case.
    TerseFormat format(FormatContext{sink, true, false, {}});
    RunTally tally;
    run_through(format, tally,
                {completion(test_named("a"), outcome::Passed{}),
                 completion(ignored_test("b", std::nullopt), outcome::Ignored{}),
                 completion(test_named("c"), outcome::FailedCriticalTime{})});
    expect_golden("terse_colors.txt", sink.text());
}

TEST(TerseFormat, StillRunningAndListingUseThePrettyLines) {
    RecordingSink sink;
    TerseFormat format(FormatContext{sink, false, true, {}});
    format.test_still_running(test_named("slow"));
    format.listing_started();
    format.test_listed(test_named("first"), "test");
    format.test_listed(test_named("second"), "benchmark");
    // The totals come from this argument as tests, benchmarks and ignored tests. A count of one
    // takes the singular, as in "1 test, 1 benchmark".
    format.listing_finished({1, 1, 0});
    EXPECT_EQ(sink.text(),
              "test slow has been running for over 60 seconds\n"
              "first: test\nsecond: benchmark\n\n1 test, 1 benchmark\n");

    RecordingSink empty;
    TerseFormat nothing_listed(FormatContext{empty, false, true, {}});
    // With nothing listed before it, the summary has no blank line in front, and zero takes the
    // plural.
    nothing_listed.listing_finished({0, 0, 0});
    EXPECT_EQ(empty.text(), "0 tests, 0 benchmarks\n");
}

TestDescriptor benchmark_named(std::string name) {
    TestDescriptor bench = test_named(std::move(name));
    // Having a function here is what marks the descriptor as a benchmark. Its body is empty
    // because the tests supply the BenchResult themselves.
    bench.bench = [](Bencher&) {};
    return bench;
}

TEST(TerseFormat, OnlyABenchmarkOnOneThreadAnnouncesItsStart) {
    const struct {
        TestDescriptor test;
        bool multi_threaded;
        const char* expected;
    } cases[] = {
        {benchmark_named("bench::sort"), false, "test bench::sort ... "},
        {benchmark_named("bench::sort"), true, ""},
        {test_named("plain"), false, ""},
        {test_named("plain"), true, ""},
    };
    // On one thread nothing can come between a benchmark's start and its result, so the name can
    // be written first and the line finished later. On several threads other results could land in
    // the middle, so nothing is written at the start. Plain tests are a single character in this
    // report and stay silent in both modes.
    for (const auto& c : cases) {
        RecordingSink sink;
        TerseFormat format(FormatContext{sink, false, c.multi_threaded, {}});
        format.test_started(c.test);
        EXPECT_EQ(sink.text(), c.expected) << c.test.name << " " << c.multi_threaded;
    }
}

// A benchmark among tests: in terse it announces itself when it starts on one thread and when
// it ends on several; json gives it a record of its own, junit a self-closing element.
TEST(Formats, BenchmarkResults) {
    const TestDescriptor bench = benchmark_named("bench::sort");
    // The fractions show how each format prints numbers: terse cuts 1234.7 to 1234 and 512.25 to
    // 512, while json keeps them. The 2 ms of the first benchmark become 0.002 in junit, and the
    // second, which has no time, gets 0.
    const std::vector<TestCompletion> completions = {
        completion(test_named("plain"), outcome::Passed{}),
        completion(bench, outcome::BenchResult{{1234.7, 56.2, std::nullopt}}, "", 2ms),
        completion(benchmark_named("bench::copy"), outcome::BenchResult{{100, 2, 512.25}}),
    };
    struct Case {
        Format format;
        bool multi_threaded;
        std::string expected_body;
    };
    // Both terse rows expect the same text, although the name is written at the start in one mode
    // and with the result in the other. The leading dot is the result of the plain test, and the
    // benchmark follows it on the same row.
    const Case cases[] = {
        {Format::terse, false,
         ".test bench::sort ... bench: 1234 ns/iter (+/- 56)\n"
         "test bench::copy ... bench: 100 ns/iter (+/- 2) = 512 MB/s\n"},
        {Format::terse, true,
         ".test bench::sort ... bench: 1234 ns/iter (+/- 56)\n"
         "test bench::copy ... bench: 100 ns/iter (+/- 2) = 512 MB/s\n"},
        {Format::json, false,
         R"({ "type": "test", "event": "started", "name": "bench::sort" })"
         "\n"
         R"({ "type": "bench", "name": "bench::sort", "median": 1234.7, "deviation": 56.2 })"
         "\n"
         R"({ "type": "test", "event": "started", "name": "bench::copy" })"
         "\n"
         R"({ "type": "bench", "name": "bench::copy", "median": 100, "deviation": 2, "mib_per_second": 512.25 })"
         "\n"},
        {Format::junit, false,
         R"(<testcase classname="root" name="plain" time="0"/>)"
         R"(<testcase classname="benchmark::bench" name="sort" time="0.002" />)"
         R"(<testcase classname="benchmark::bench" name="copy" time="0" />)"},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        auto format = make(c.format, sink, c.multi_threaded);
        RunTally tally;
        EXPECT_TRUE(run_through(*format, tally, completions));
        // Benchmarks are counted as measured, so the plain test is not among these two.
        EXPECT_EQ(tally.measured, 2u);
        // The body is searched for inside the output, which leaves the text around it to the other
        // tests.
        EXPECT_NE(sink.text().find(c.expected_body), std::string::npos)
            << "format " << static_cast<int>(c.format) << " multi_threaded " << c.multi_threaded
            << " wrote:\n"
            << sink.text();
    }
}

TEST(JsonFormat, SuiteStartCarriesTheShuffleSeedAndStillRunningIsATimeout) {
    RecordingSink sink;
    JsonFormat format(FormatContext{sink});
    // The seed is the largest 64-bit unsigned value. It would come out wrong if it passed through
    // a signed integer or a double on its way to the text.
    format.run_started(7, 18446744073709551615u);
    // Without a seed the key is left out altogether, not written as null.
    format.run_started(0, std::nullopt);
    format.test_still_running(test_named("slow \"one\""));
    EXPECT_EQ(
        sink.text(),
        R"({ "type": "suite", "event": "started", "test_count": 7, "shuffle_seed": 18446744073709551615 })"
        "\n"
        R"({ "type": "suite", "event": "started", "test_count": 0 })"
        "\n"
        R"({ "type": "test", "event": "timeout", "name": "slow \"one\"" })"
        "\n");
}

TEST(JsonFormat, PassingRunEndsWithOk) {
    RecordingSink sink;
    JsonFormat format(FormatContext{sink});
    RunTally tally;
    tally.filtered_out = 2;
    // The captured "x" must not appear in the records below, because the test passed and showing
    // output was not asked for.
    EXPECT_TRUE(run_through(format, tally, {completion(test_named("a"), outcome::Passed{}, "x")}));
    EXPECT_EQ(
        sink.text(),
        R"({ "type": "suite", "event": "started", "test_count": 1 })"
        "\n"
        R"({ "type": "test", "event": "started", "name": "a" })"
        "\n"
        R"({ "type": "test", "name": "a", "event": "ok" })"
        "\n"
        R"({ "type": "suite", "event": "ok", "passed": 1, "failed": 0, "ignored": 0, "measured": 0, "filtered_out": 2 })"
        "\n");
}

TEST(JsonFormat, ListingGivesDiscoveryRecords) {
    // The three descriptors carry less and less: a full source range, then only a path, then no
    // location at all. Between them they also hold a backslash, quotes and a tab, which JSON
    // strings must escape.
    TestDescriptor first = test_named("hook_check_empty");
    first.source_path = R"(tests\hook_chain.cpp)";
    first.start_line = 120;
    first.start_col = 6;
    first.end_line = 120;
    first.end_col = 22;
    TestDescriptor second = ignored_test("slow \"case\"", "needs\tnetwork");
    second.source_path = "tests/other.cpp";
    TestDescriptor third = benchmark_named("bench::sort");

    RecordingSink sink;
    JsonFormat format(FormatContext{sink});
    format.listing_started();
    format.test_listed(first, "test");
    format.test_listed(second, "test");
    format.test_listed(third, "benchmark");
    // Two tests, one benchmark and one ignored. The ignored test is also one of the two tests, so
    // the numbers add up to more than the three entries listed.
    format.listing_finished({2, 1, 1});
    expect_golden("json_listing.txt", sink.text());
}

// Every line of every json output is one object that a JSON parser reads back to the values the
// format was given.
TEST(JsonFormat, EveryLineParsesAndCarriesTheOriginalText) {
    // Times and shown output are both on, so the records carry their optional fields too.
    const std::string text = run_showcase({"", Format::json, true, true});
    std::istringstream lines(text);
    std::string line;
    int records = 0;
    bool saw_odd_output = false;
    while (std::getline(lines, line)) {
        ++records;
        // The ordered variant keeps keys as they were written; the default json type sorts them,
        // and the check that "type" comes first would then say nothing about the text. Parsing
        // throws on a malformed line, which fails the test.
        const auto record = nlohmann::ordered_json::parse(line);
        ASSERT_TRUE(record.is_object()) << line;
        EXPECT_EQ(record.begin().key(), "type") << line;
        // The empty default lets suite records, which have no name, pass through this test without
        // an exception.
        if (record.value("name", "") == "gamma::writes_odd_bytes" && record.contains("stdout")) {
            saw_odd_output = true;
            // JSON text must be valid UTF-8, so the 0xff byte cannot come back as it was. The
            // lossy decoding is what a reader should see.
            EXPECT_EQ(record["stdout"].get<std::string>(), decode_utf8_lossy(kOddOutput));
        }
        // The same name also appears in the record of the test's start, which has no message, so
        // the event is checked as well.
        if (record.value("name", "") == "beta::fails_with_message" &&
            record.value("event", "") == "failed") {
            EXPECT_EQ(record["message"].get<std::string>(),
                      "test did not fail as \"expected\" at src/beta.cpp:10:4");
        }
    }
    // One suite record at each end, and a start and a result for each of the eleven showcase
    // tests, make 24.
    EXPECT_EQ(records, 2 + 2 * 11);
    // Without this check the comparison of odd output could be skipped unnoticed, for instance if
    // the record lost its stdout field.
    EXPECT_TRUE(saw_odd_output);
}

TEST(JunitFormat, ListingOperationsWriteNothing) {
    RecordingSink sink;
    JunitFormat format(FormatContext{sink});
    format.listing_started();
    format.test_listed(test_named("a"), "test");
    // Even the closing totals must produce no text, so a listing in this format gives an empty
    // output.
    format.listing_finished({1, 0, 0});
    EXPECT_EQ(sink.text(), "");
}

TEST(JunitFormat, OnlyTheDeclarationIsWrittenBeforeTheRunEnds) {
    RecordingSink sink;
    JunitFormat format(FormatContext{sink});
    format.run_started(2, std::nullopt);
    const TestDescriptor test = test_named("a");
    format.test_started(test);
    format.test_still_running(test);
    RunTally tally;
    format.test_finished(completion(test, outcome::Failed{}, "out"), tally);
    // The suite element comes before its test cases and carries totals such as the failure count,
    // which are not known until the run ends. Results, even a failed one with output, are
    // therefore held back until then.
    EXPECT_EQ(sink.text(), R"(<?xml version="1.0" encoding="UTF-8"?>)");
}

}  // namespace
}  // namespace runner::testing

namespace runner::testing {
namespace {

// Runs the junit reader script over `document` and returns what it read.
nlohmann::json read_junit(const std::string& document) {
    // mkstemp writes the final name into this array, so it cannot be a string literal.
    char path[] = "/tmp/formats_junit.XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
        return {};
    }
    ::close(fd);
    // The temporary stream closes at the end of the statement, so the whole document is on disk
    // before the reader starts. Binary mode keeps CR and LF as they are.
    std::ofstream(path, std::ios::binary) << document;
    process::Command reader;
    reader.program = FORMATS_PYTHON;
    reader.args = {FORMATS_JUNIT_READER, path};
    // The limit of 60 seconds turns a reader that hangs into a failure.
    const process::ProcessOutput output = process::run_to_end(reader, "", std::chrono::seconds(60));
    // These checks do not return early, so the temporary file is still removed below. An ASSERT
    // could not be used in any case, as the function returns a value.
    EXPECT_EQ(output.exit_code, 0) << output.stderr_bytes;
    EXPECT_FALSE(output.timed_out);
    const std::string& result = output.stdout_bytes;
    ::unlink(path);
    // With exceptions off, bad output gives a discarded value instead of a throw. That value is
    // not an object, and neither is the null returned when mkstemp fails, so the callers'
    // is_object check catches both.
    return nlohmann::json::parse(result, nullptr, false);
}

// What a reader gets back from the output of a failing test, for outputs that the CDATA
// splitting must get right.
TEST(JunitFormat, AReaderGetsTheCapturedOutputBack) {
    // A CDATA section ends at the first "]]>", so rows such as "]]>]]>" and "]]]]>" need it split
    // at the right place, also when several ends touch. XML parsers turn a raw CR or CR LF into
    // LF, so the rows with CR check that it is written in a form that survives.
    const std::string outputs[] = {
        "plain",
        "line\n",
        "\n\nblank lines\n\n",
        "end ]]> of section",
        "]]]]>",
        "]]>]]>",
        "<?xml version=\"1.0\"?>",
        "<![CDATA[nested]]>",
        "<![CDATA[]]>",
        "a<![CDATA[\nb\r\nc",
        "crlf\r\n\r\nand a lone cr\r",
        "\r<?\r]]>\r",
        "x]]>\n<?y\n]]>",
        "tab\there & <tag attr=\"v\">",
        "caf\xC3\xA9 \xE2\x9C\x93",
        "bad \xff\xfe bytes",
        "esc \x1b[31mred\x1b[0m",
    };
    RecordingSink sink;
    JunitFormat format(FormatContext{sink});
    RunTally tally;
    std::vector<TestCompletion> completions;
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        // All cases share the class "case" and take their number as name, and the checks below
        // find them again by position.
        completions.push_back(
            completion(test_named("case::n" + std::to_string(i)), outcome::Failed{}, outputs[i]));
    }
    run_through(format, tally, completions);
    // The document's only line break is the one at its very end, so line breaks in captured output
    // must be written in some other form than as they are.
    EXPECT_EQ(std::count(sink.text().begin(), sink.text().end(), '\n'), 1);
    EXPECT_EQ(sink.text().back(), '\n');

    const nlohmann::json read = read_junit(sink.text());
    ASSERT_TRUE(read.is_object()) << sink.text();
    // Attribute values are read back as strings, so the count is turned into one before the
    // comparison.
    EXPECT_EQ(read["suite"]["failures"], std::to_string(std::size(outputs)));
    // Stops the test on a wrong count, since the loop below indexes both lists together.
    ASSERT_EQ(read["cases"].size(), std::size(outputs));
    for (std::size_t i = 0; i < std::size(outputs); ++i) {
        std::string expected = decode_utf8_lossy(outputs[i]);
        // The escape character cannot appear in XML at all.
        for (std::size_t at; (at = expected.find('\x1b')) != std::string::npos;) {
            // Each pass replaces one escape byte with the three bytes of U+FFFD. These contain no
            // escape byte, so the search runs out and the loop ends.
            expected.replace(at, 1, "\xEF\xBF\xBD");
        }
        EXPECT_EQ(read["cases"][i]["system_out"], expected) << "output " << i;
        EXPECT_EQ(read["cases"][i]["failure"]["type"], "assert");
    }
}

TEST(JunitFormat, AReaderGetsNamesAndMessagesBack) {
    // The split at the last "::" gives class odd<&"> and name "name with", a line break and
    // "break". Both parts become attributes, where markup characters must be escaped.
    const TestDescriptor test = test_named("odd<&\">::name with\nbreak");
    // A parser turns a raw line break or tab in an attribute into a space, so this message comes
    // back intact only if they are written as character references.
    const std::string message = "expected \"<a>\" & got\n\t'b'";
    RecordingSink sink;
    JunitFormat format(FormatContext{sink});
    RunTally tally;
    run_through(
        format, tally,
        {completion(test, outcome::FailedWithMessage{message}, "", std::chrono::milliseconds(1500)),
         completion(test_named("fast"), outcome::FailedCriticalTime{}, "not shown",
                    std::chrono::nanoseconds(1))});
    const nlohmann::json read = read_junit(sink.text());
    ASSERT_TRUE(read.is_object()) << sink.text();
    const auto& first = read["cases"][0];
    EXPECT_EQ(first["attributes"]["classname"], "odd<&\">");
    EXPECT_EQ(first["attributes"]["name"], "name with\nbreak");
    // 1500 ms give "1.5" with no trailing zeros, while the single nanosecond below gives all nine
    // decimals and no exponent.
    EXPECT_EQ(first["attributes"]["time"], "1.5");
    EXPECT_EQ(first["failure"]["message"], message);
    const auto& second = read["cases"][1];
    // An exceeded time limit has the type "timeout", where an ordinary failure has "assert".
    EXPECT_EQ(second["failure"]["type"], "timeout");
    EXPECT_EQ(second["attributes"]["time"], "0.000000001");
    // The completion did carry the output "not shown", but a test that failed by its time limit
    // gets no system output in the report.
    EXPECT_TRUE(second["system_out"].is_null());
}

}  // namespace
}  // namespace runner::testing
