// The pretty report. With one test thread a result line is written in two pieces, the name when
// the test starts and the result when it ends, so a slow test shows which test is running; with
// several threads the whole line is written when the test ends, in completion order.
//
// With one thread the end of a result line waits for the next event and goes out in the same
// write as what that event writes, usually the next test's name: each test then costs one write
// instead of two, and the line still ends before the next test runs.
#include "report/pretty_format.h"

#include <type_traits>
#include <utility>

#include "report/bench_summary_text.h"
#include "report/flaky_section.h"
#include "report/report_text.h"
#include "results/ignored_message.h"

namespace runner {

namespace {

class PrettyFormat final : public ReportFormat {
  public:
    explicit PrettyFormat(const FormatContext& context)
        : sink_(context.sink),
          color_(context.color),
          multi_threaded_(context.multi_threaded),
          time_options_(context.time_options),
          show_output_(context.show_output) {}

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override {
        write_run_header(sink_, test_count, shuffle_seed);
    }

    void iteration_started(const IterationStart& iteration) override {
        write_iteration_line(sink_, iteration);
    }

    void repeat_finished(const RepeatResult& result) override {
        write_repeat_result(sink_, color_, result);
    }

    void test_started(const TestDescriptor& test) override {
        if (!multi_threaded_) {
            put(test_line_prefix(test));
            flush_line();
        }
    }

    void test_still_running(const TestDescriptor& test) override {
        flush_line();
        write_still_running(sink_, test);
    }

    void test_finished(const TestCompletion& completion, const RunTally&) override {
        if (multi_threaded_) {
            put(test_line_prefix(completion.descriptor));
        }
        std::visit([&](const auto& outcome) { write_result_word(completion, outcome); },
                   completion.outcome);
        write_time(completion);
        put("\n");
        if (multi_threaded_) {
            flush_line();
        }
    }

    void test_attempt_failed(const TestCompletion& completion, const RunTally&) override {
        if (multi_threaded_) {
            put(test_line_prefix(completion.descriptor));
        }
        put_colored(kYellow, "failed attempt " + std::to_string(completion.attempt->number) +
                                 " of " + std::to_string(completion.attempt->allowed) +
                                 ", retrying");
        put("\n");
        if (multi_threaded_) {
            flush_line();
        }
    }

    void run_finished(const RunTally& tally) override {
        flush_line();
        if (show_output_) {
            write_results_section(sink_, "successes", tally.successes);
        }
        write_flaky_section(sink_, tally);
        // A run whose only failures are time limits names them in a section of their own
        // rather than under an empty "failures" heading.
        write_failure_sections(sink_, tally);
        write_result_line(sink_, color_, tally);
        if (tally.total == 1 && tally.ignored == 1 && last_skip_) {
            // A line that only a skip from inside a test writes, for launchers that tell a
            // skipped test from a passed one by its output.
            sink_.write("test: " + last_skip_->first +
                        ", skipped: " + one_line_text(last_skip_->second) + "\n\n");
        } else if (tally.total == 1 && tally.ignored == 1 && tally.ignored_tests.size() == 1 &&
                   tally.ignored_tests.front().ignore_message) {
            const TestDescriptor& test = tally.ignored_tests.front();
            sink_.write("test: " + test.name +
                        ", ignore_message: " + one_line_text(*test.ignore_message) + "\n\n");
        }
    }

    void test_listed(const TestDescriptor& test, std::string_view word) override {
        sink_.write(test.name + ": " + std::string(word) + "\n");
    }

    void listing_finished(const ListingCounts& counts) override {
        if (counts.tests + counts.benchmarks != 0) {
            sink_.write("\n");
        }
        sink_.write(std::to_string(counts.tests) + (counts.tests == 1 ? " test, " : " tests, ") +
                    std::to_string(counts.benchmarks) +
                    (counts.benchmarks == 1 ? " benchmark\n" : " benchmarks\n"));
    }

  private:
    // The pieces of a result line are collected and written at once unless a colour must be set
    // between them: one write per line keeps the cost of a test down.
    void put(std::string_view text) { line_ += text; }
    void put_colored(int color, std::string_view text) {
        if (color_ && sink_.is_terminal()) {
            flush_line();
            write_colored(sink_, color_, color, text);
        } else {
            line_ += text;
        }
    }
    void flush_line() {
        if (!line_.empty()) {
            sink_.write(line_);
            line_.clear();
        }
    }

    void write_result_word(const TestCompletion& completion, const outcome::Passed&) {
        put_colored(kGreen, "ok");
        write_flaky_note(completion);
    }
    void write_flaky_note(const TestCompletion& completion) {
        if (completion.attempt && completion.attempt->flaky) {
            put(" ");
            put_colored(kYellow, "(" + flaky_pass_text(*completion.attempt) + ")");
        }
    }
    void write_result_word(const TestCompletion&, const outcome::Failed&) {
        put_colored(kRed, "FAILED");
    }
    void write_result_word(const TestCompletion& completion, const outcome::FailedWithMessage&) {
        put_colored(kRed, "FAILED");
        write_flaky_note(completion);
    }
    void write_result_word(const TestCompletion& completion, const outcome::Ignored& ignored) {
        if (ignored.skip_reason) {
            last_skip_ = {completion.descriptor.name, *ignored.skip_reason};
        }
        const auto& message = ignored_message(completion.descriptor, ignored);
        put_colored(kYellow, message ? "ignored, " + one_line_text(*message) : "ignored");
    }
    void write_result_word(const TestCompletion&, const outcome::FailedCriticalTime&) {
        put_colored(kRed, "FAILED (time limit exceeded)");
    }
    void write_result_word(const TestCompletion&, const outcome::BenchResult& result) {
        put_colored(kCyan, "bench");
        put(": " + bench_summary_text(result.summary));
    }

    void write_time(const TestCompletion& completion) {
        if (!time_options_ || !completion.exec_time) {
            return;
        }
        const std::chrono::nanoseconds time = *completion.exec_time;
        const std::string text = "<" + format_exec_time(time) + ">";
        put(" ");
        const TimeThreshold threshold = time_options_->threshold_for(completion.descriptor.kind);
        if (time >= threshold.critical) {
            put_colored(kRed, text);
        } else if (time >= threshold.warn) {
            put_colored(kYellow, text);
        } else {
            put(text);
        }
    }

    OutputSink& sink_;
    bool color_;
    bool multi_threaded_;
    std::optional<TimeOptions> time_options_;
    bool show_output_;
    std::string line_;
    // The name and reason of the last test that skipped itself.
    std::optional<std::pair<std::string, std::string>> last_skip_;
};

}  // namespace

std::unique_ptr<ReportFormat> make_pretty_format(const FormatContext& context) {
    return std::make_unique<PrettyFormat>(context);
}

}  // namespace runner
