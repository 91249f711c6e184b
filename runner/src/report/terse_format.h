// The terse report: one character per passed or ignored test, broken into rows of 87 with a
// progress count, a line of its own for each failure, and the same summary as the pretty report.
// Times are measured when asked for but never shown.
#pragma once

#include <cstddef>
#include <memory>

#include "report/report_format.h"

namespace runner {

class TerseFormat final : public ReportFormat {
  public:
    explicit TerseFormat(const FormatContext& context);

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_started(const TestDescriptor& test) override;
    void test_still_running(const TestDescriptor& test) override;
    void test_finished(const TestCompletion& completion, const RunTally& tally) override;
    void run_finished(const RunTally& tally) override;
    void iteration_started(const IterationStart& iteration) override;
    void repeat_finished(const RepeatResult& result) override;

    void test_listed(const TestDescriptor& test, std::string_view word) override;
    void listing_finished(const ListingCounts& counts) override;

  private:
    void write_short_result(int color, std::string_view text);
    void write_failure(const TestDescriptor& test);
    void write_progress();

    OutputSink& sink_;
    // Lists tests in the pretty layout, which terse shares.
    std::unique_ptr<ReportFormat> pretty_;
    bool color_;
    bool multi_threaded_;
    bool show_output_;
    std::size_t test_count_ = 0;
    std::size_t written_ = 0;  // results written so far, failures included
    std::size_t column_ = 0;   // characters on the current row
};

}  // namespace runner
