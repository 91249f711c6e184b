// The forwarder: each event reaches every listener in the order they were added, an output error
// stops the event where it happens unless the report stands alone, in which case it costs that
// report alone, and a real run reports to two listeners alike.
#include "report/report_forwarder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "run/run.h"
#include "runner/assertions.h"

namespace runner {
namespace {

// Appends "<label> <event>" to a journal that several listeners share, so that a test sees the
// order across listeners; can be made to fail on one event.
class JournalListener final : public ReportFormat {
  public:
    // The label opens each journal line and is also the text of the error that note() throws, so
    // it shows up both in the recorded order and in error messages. The journal is kept by
    // reference, so it must outlive the listener; the tests declare it before the forwarder for
    // that reason.
    JournalListener(std::string label, std::vector<std::string>& journal)
        : label_(std::move(label)), journal_(journal) {}

    // Matched as a prefix of the event text without the label: "test_listed" fails on "test_listed
    // a test". Left empty, the listener fails on nothing.
    std::string failing_event;

    void run_started(std::size_t count, std::optional<std::uint64_t> seed) override {
        // A run without a seed is written as seed 0, so the journal can't tell the two apart: one
        // test and no seed gives "run_started 1 0".
        note("run_started " + std::to_string(count) + " " + std::to_string(seed.value_or(0)));
    }
    void test_started(const TestDescriptor& test) override { note("test_started " + test.name); }
    void test_still_running(const TestDescriptor& test) override {
        note("test_still_running " + test.name);
    }
    void test_finished(const TestCompletion& completion, const RunTally& tally) override {
        // Writes the count of passed tests while run_finished writes the failed ones, so a test
        // that sets the two to different values sees which field arrived.
        note("test_finished " + completion.descriptor.name + " " + std::to_string(tally.passed));
    }
    void run_finished(const RunTally& tally) override {
        note("run_finished " + std::to_string(tally.failed));
    }
    void listing_started() override { note("listing_started"); }
    void test_listed(const TestDescriptor& test, std::string_view word) override {
        note("test_listed " + test.name + " " + std::string(word));
    }
    void listing_finished(const ListingCounts& counts) override {
        note("listing_finished " + std::to_string(counts.tests));
    }

  private:
    void note(const std::string& event) {
        // rfind with position 0 tests for a prefix. An empty prefix matches every event, so
        // without the second condition a listener left at its default would fail at its first
        // event.
        if (event.rfind(failing_event, 0) == 0 && !failing_event.empty()) {
            // Thrown before the line is added, so the event that fails leaves no trace of this
            // listener in the journal.
            throw std::system_error(ENOSPC, std::generic_category(), label_);
        }
        journal_.push_back(label_ + " " + event);
    }

    std::string label_;
    std::vector<std::string>& journal_;
};

// The body returns at once, so in a real run the test passes unless the caller replaces it.
TestDescriptor named(std::string name) {
    TestDescriptor test;
    test.name = std::move(name);
    test.run = [] {};
    return test;
}

TEST(ReportForwarder, HandsEveryEventToEachListenerInTurn) {
    std::vector<std::string> journal;
    ReportForwarder forwarder;
    forwarder.add(std::make_unique<JournalListener>("first", journal));
    forwarder.add(std::make_unique<JournalListener>("second", journal));

    const TestDescriptor test = named("a");
    TestCompletion completion;
    completion.descriptor = test;
    RunTally tally;
    // Passed and failed differ, so that "test_finished a 4" and "run_finished 2" can't come from
    // the same field.
    tally.passed = 4;
    tally.failed = 2;
    forwarder.run_started(3, 42);
    forwarder.test_started(test);
    forwarder.test_still_running(test);
    forwarder.test_finished(completion, tally);
    forwarder.run_finished(tally);
    forwarder.listing_started();
    forwarder.test_listed(test, "benchmark");
    forwarder.listing_finished(ListingCounts{5, 0, 0});

    const std::vector<std::string> events = {
        "run_started 3 42", "test_started a",  "test_still_running a",    "test_finished a 4",
        "run_finished 2",   "listing_started", "test_listed a benchmark", "listing_finished 5",
    };
    std::vector<std::string> expected;
    // The two lines of one event stand side by side: the second listener gets an event before the
    // first gets the next one. A forwarder that played the whole run to one listener and then to
    // the other would fail here.
    for (const std::string& event : events) {
        expected.push_back("first " + event);
        expected.push_back("second " + event);
    }
    EXPECT_EQ(journal, expected);
}

TEST(ReportForwarder, AnOutputErrorStopsTheEventWhereItHappens) {
    std::vector<std::string> journal;
    ReportForwarder forwarder;
    // Held by its own type until failing_event is set; after the move into the forwarder the test
    // has no access to it.
    auto first = std::make_unique<JournalListener>("first", journal);
    first->failing_event = "test_listed";
    // Added without a name, unlike the reports of the next test: an error of such a listener
    // passes through the forwarder to the caller.
    forwarder.add(std::move(first));
    forwarder.add(std::make_unique<JournalListener>("second", journal));

    forwarder.listing_started();
    try {
        forwarder.test_listed(named("a"), "test");
        FAIL() << "the first listener's error was not passed on";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), ENOSPC);
        EXPECT_NE(std::string(error.what()).find("first"), std::string::npos) << error.what();
    }
    // No line for test_listed from either: the first threw before writing its own, and the second
    // was never called for that event.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"first listing_started", "second listing_started"}));
}

TEST(ReportForwarder, AReportThatStandsAloneCostsOnlyItselfUntilNoneIsLeft) {
    // (which report fails, at which event) -> what the reports wrote
    const struct {
        const char* failing;
        const char* event;
        std::vector<std::string> expected;
    } cases[] = {
        // Standard output gone at the first event: the file still gets the whole run.
        {"stdout",
         "run_started",
         {"file run_started 1 0", "file test_finished a 0", "file run_finished 0"}},
        // The file failing costs the file alone; standard output goes on to its end.
        {"file",
         "test_finished",
         {"file run_started 1 0", "stdout run_started 1 0", "stdout test_finished a 0",
          "stdout run_finished 0"}},
    };
    // In the first case the file, added first, writes run_started, then stdout throws on the same
    // event. None of the three calls below may let that error out, and the two later events reach
    // the file alone.
    for (const auto& c : cases) {
        std::vector<std::string> journal;
        ReportForwarder forwarder;
        for (const char* label : {"file", "stdout"}) {
            auto listener = std::make_unique<JournalListener>(label, journal);
            if (std::string(label) == c.failing) {
                listener->failing_event = c.event;
            }
            // The second argument makes the report stand alone and names it in the error text.
            forwarder.add(std::move(listener), std::string("the ") + label);
        }
        TestCompletion completion;
        completion.descriptor = named("a");
        forwarder.run_started(1, std::nullopt);
        forwarder.test_finished(completion, RunTally{});
        forwarder.run_finished(RunTally{});
        EXPECT_EQ(journal, c.expected) << c.failing;
        // Must hold before the next line reads the error through it, so a missing error ends the
        // test here.
        ASSERT_TRUE(forwarder.output_error()) << c.failing;
        // Three parts make the text: the name given to add(), the listener's label from its
        // system_error, and the words for ENOSPC. For the file that is "writing the file: file: No
        // space left on device".
        EXPECT_EQ(std::string(forwarder.output_error()->what()), std::string("writing the ") +
                                                                     c.failing + ": " + c.failing +
                                                                     ": No space left on device");
    }

    // Once every report has failed, the first error ends the run at once.
    std::vector<std::string> journal;
    // The file fails at test_finished while stdout is still left, so nothing is thrown there. When
    // stdout fails too at run_finished, the forwarder throws, and the error names the file, whose
    // failure came first.
    ReportForwarder forwarder;
    auto file = std::make_unique<JournalListener>("file", journal);
    file->failing_event = "test_finished";
    forwarder.add(std::move(file), "the file");
    auto stdout_report = std::make_unique<JournalListener>("stdout", journal);
    stdout_report->failing_event = "run_finished";
    forwarder.add(std::move(stdout_report), "the stdout");
    TestCompletion completion;
    completion.descriptor = named("a");
    // Outside the try on purpose: an exception here, with one report still working, fails the
    // test.
    forwarder.test_finished(completion, RunTally{});
    try {
        forwarder.run_finished(RunTally{});
        FAIL() << "no report was left, and nothing was raised";
    } catch (const ReportOutputError& error) {
        EXPECT_EQ(std::string(error.what()), "writing the file: file: No space left on device");
    }
}

TEST(ReportForwarder, BothListenersOfARealRunSeeTheSameRun) {
    std::vector<std::string> journal;
    ReportForwarder forwarder;
    forwarder.add(std::make_unique<JournalListener>("first", journal));
    forwarder.add(std::make_unique<JournalListener>("second", journal));

    TestDescriptor failing = named("b");
    failing.run = [] { fail("no"); };
    const RunResult result =
        run_tests({named("a"), failing}, 0, std::nullopt, forwarder, RunSettings{});
    EXPECT_FALSE(result.success);

    std::vector<std::string> first;
    std::vector<std::string> second;
    // Splits the shared journal by label and cuts the label off, so that each listener's own
    // sequence can be compared: "second test_started a" goes to the second list as "test_started
    // a".
    for (const std::string& line : journal) {
        (line.rfind("first ", 0) == 0 ? first : second).push_back(line.substr(line.find(' ') + 1));
    }
    // The tally handed over with test_finished does not count the finishing test yet: a passes but
    // is reported with 0 passed, and b then sees 1. The last line is the failed count, 1 for b.
    EXPECT_EQ(first,
              (std::vector<std::string>{"run_started 2 0", "test_started a", "test_finished a 0",
                                        "test_started b", "test_finished b 1", "run_finished 1"}));
    EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace runner
