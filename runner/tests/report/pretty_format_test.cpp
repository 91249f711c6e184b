// Colours and times in the pretty report, over a sink that marks where colours are set.
#include "report/pretty_format.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// Checks where the pretty report sets colours and how it prints times, by writing to a sink that
// turns colour calls into visible marks. Setting colour 2 appends <2> and resetting appends </>,
// in the same string as the text, so one comparison covers both the words and the exact span of
// each colour. finished_line builds a format over such a sink, hands it one completion and returns
// what was written. The last test calls run_finished directly with a tally filled by hand.
class MarkingSink final : public runner::OutputSink {
  public:
    explicit MarkingSink(bool terminal) : terminal_(terminal) {}
    std::string text;
    void write(std::string_view t) override { text += t; }
    bool is_terminal() const override { return terminal_; }
    void set_color(int color) override { text += "<" + std::to_string(color) + ">"; }
    void reset_color() override { text += "</>"; }

  private:
    // Only answers is_terminal. The sink marks colours whatever its value, so a format that sets
    // colours without asking shows up in the text.
    bool terminal_;
};

runner::TestCompletion completion(runner::TestOutcome outcome,
                                  std::optional<std::chrono::nanoseconds> time = std::nullopt) {
    runner::TestCompletion c;
    c.descriptor.name = "t";
    c.descriptor.kind = runner::TestKind::unit;
    c.outcome = std::move(outcome);
    c.exec_time = time;
    return c;
}

std::string finished_line(const runner::TestCompletion& c, bool color, bool terminal,
                          std::optional<runner::TimeOptions> times = std::nullopt) {
    MarkingSink sink(terminal);
    // The third value is the multi-threaded flag. With it set, test_finished alone is expected to
    // write the whole line, name included, with no test_started before it.
    auto format = runner::make_pretty_format({sink, color, true, times});
    format->test_finished(c, runner::RunTally{});
    return sink.text;
}

TEST(PrettyColours, ResultWordsAreColouredOnlyOnATerminalWithColourOn) {
    namespace o = runner::outcome;
    EXPECT_EQ(finished_line(completion(o::Passed{}), true, true), "test t ... <2>ok</>\n");
    EXPECT_EQ(finished_line(completion(o::Failed{}), true, true), "test t ... <1>FAILED</>\n");
    EXPECT_EQ(finished_line(completion(o::FailedWithMessage{"x"}), true, true),
              "test t ... <1>FAILED</>\n");
    EXPECT_EQ(finished_line(completion(o::FailedCriticalTime{}), true, true),
              "test t ... <1>FAILED (time limit exceeded)</>\n");
    EXPECT_EQ(finished_line(completion(o::Ignored{}), true, true), "test t ... <3>ignored</>\n");
    // The last two checks switch off one condition each, first the colour option and then the
    // terminal, and either one alone must remove the marks.
    EXPECT_EQ(finished_line(completion(o::Passed{}), false, true), "test t ... ok\n");
    EXPECT_EQ(finished_line(completion(o::Passed{}), true, false), "test t ... ok\n");
}

TEST(PrettyColours, TimeIsColouredByTheThresholdItReaches) {
    runner::TimeOptions times;
    // The limits are inclusive: 12 ms stays plain, 50 ms already gets colour 3 and 100 ms gets
    // colour 1. The unit limits apply because completion() gives its descriptor the unit kind.
    times.unit = {50ms, 100ms};
    const runner::TestOutcome passed = runner::outcome::Passed{};
    EXPECT_EQ(finished_line(completion(passed, 12ms), true, true, times),
              "test t ... <2>ok</> <0.012s>\n");
    EXPECT_EQ(finished_line(completion(passed, 50ms), true, true, times),
              "test t ... <2>ok</> <3><0.050s></>\n");
    EXPECT_EQ(finished_line(completion(passed, 100ms), true, true, times),
              "test t ... <2>ok</> <1><0.100s></>\n");
    // 1.234567 s is rounded up to 1.235. It is far past the upper limit, yet no mark appears
    // because colour is off.
    EXPECT_EQ(finished_line(completion(passed, 1234567us), false, true, times),
              "test t ... ok <1.235s>\n");
    // Without time options, a measured time is not shown.
    EXPECT_EQ(finished_line(completion(passed, 12ms), true, true), "test t ... <2>ok</>\n");
}

TEST(PrettyColours, ResultLineColoursItsVerdict) {
    for (const bool failed : {false, true}) {
        MarkingSink sink(true);
        auto format = runner::make_pretty_format({sink, true, false, std::nullopt});
        runner::RunTally tally;
        tally.failed = failed ? 1 : 0;
        tally.passed = 2;
        // 1506 ms must appear as 1.51s, which tells rounding from cutting off, as the latter would
        // give 1.50s.
        tally.elapsed = 1506ms;
        if (failed) {
            // Keeps the list of failures in step with the failed count of 1.
            tally.failures.push_back({completion(runner::outcome::Failed{}).descriptor, "", {}, 0});
        }
        format->run_finished(tally);
        const std::string expected_tail =
            failed ? "\ntest result: <1>FAILED</>. 2 passed; 1 failed; 0 ignored; 0 measured; 0 "
                     "filtered out; finished in 1.51s\n\n"
                   : "\ntest result: <2>ok</>. 2 passed; 0 failed; 0 ignored; 0 measured; 0 "
                     "filtered out; finished in 1.51s\n\n";
        // Only the end of the text is compared, so whatever the format writes before the result
        // line is free to change. This check must come first, since the subtraction below would
        // wrap around on a shorter text.
        ASSERT_GE(sink.text.size(), expected_tail.size());
        EXPECT_EQ(sink.text.substr(sink.text.size() - expected_tail.size()), expected_tail);
    }
}

}  // namespace
