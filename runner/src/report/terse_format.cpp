// The terse report: a character per passed or ignored test in rows with a progress count, each
// failure on a line of its own, and the summary it shares with the pretty report.

#include "report/terse_format.h"

#include <string>
#include <variant>

#include "base/overloaded.h"
#include "report/bench_summary_text.h"
#include "report/flaky_section.h"
#include "report/pretty_format.h"
#include "report/report_text.h"

namespace runner {
namespace {

// A row holds 87 characters and then the progress count.
constexpr std::size_t kRowWidth = 88;

}  // namespace

TerseFormat::TerseFormat(const FormatContext& context)
    : sink_(context.sink),
      pretty_(make_pretty_format(context)),
      color_(context.color),
      multi_threaded_(context.multi_threaded),
      show_output_(context.show_output) {}

void TerseFormat::run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    test_count_ = test_count;
    written_ = 0;
    column_ = 0;
    write_run_header(sink_, test_count, shuffle_seed);
}

void TerseFormat::test_started(const TestDescriptor& test) {
    // Only a benchmark announces itself, and only when nothing else can come in between.
    if (test.is_benchmark() && !multi_threaded_) {
        sink_.write(test_line_prefix(test));
    }
}

void TerseFormat::test_still_running(const TestDescriptor& test) {
    write_still_running(sink_, test);
}

void TerseFormat::test_finished(const TestCompletion& completion, const RunTally&) {
    std::visit(
        Overloaded{
            [&](const outcome::Passed&) { write_short_result(kGreen, "."); },
            [&](const outcome::Failed&) { write_failure(completion.descriptor); },
            [&](const outcome::FailedWithMessage&) { write_failure(completion.descriptor); },
            [&](const outcome::Ignored&) { write_short_result(kYellow, "i"); },
            [&](const outcome::BenchResult& bench) {
                if (multi_threaded_) {
                    sink_.write(test_line_prefix(completion.descriptor));
                }
                write_colored(sink_, color_, kCyan, "bench");
                sink_.write(": " + bench_summary_text(bench.summary) + "\n");
            },
            [&](const outcome::FailedCriticalTime&) { write_failure(completion.descriptor); },
        },
        completion.outcome);
}

void TerseFormat::run_finished(const RunTally& tally) {
    if (show_output_) {
        write_results_section(sink_, "successes", tally.successes);
    }
    write_flaky_section(sink_, tally);
    write_failure_sections(sink_, tally);
    write_result_line(sink_, color_, tally);
}

void TerseFormat::iteration_started(const IterationStart& iteration) {
    write_iteration_line(sink_, iteration);
}

void TerseFormat::repeat_finished(const RepeatResult& result) {
    write_repeat_result(sink_, color_, result);
}

void TerseFormat::test_listed(const TestDescriptor& test, std::string_view word) {
    pretty_->test_listed(test, word);
}

void TerseFormat::listing_finished(const ListingCounts& counts) {
    pretty_->listing_finished(counts);
}

void TerseFormat::write_short_result(int color, std::string_view text) {
    write_colored(sink_, color_, color, text);
    ++written_;
    ++column_;
    if (column_ % kRowWidth == kRowWidth - 1) {
        write_progress();
    }
}

void TerseFormat::write_failure(const TestDescriptor& test) {
    // A failure starts a row of its own.
    if (column_ != 0) {
        write_progress();
    }
    ++written_;
    sink_.write(test.name + " --- ");
    write_colored(sink_, color_, kRed, "FAILED");
    sink_.write("\n");
}

void TerseFormat::write_progress() {
    sink_.write(" " + std::to_string(written_) + "/" + std::to_string(test_count_) + "\n");
    column_ = 0;
}

}  // namespace runner
