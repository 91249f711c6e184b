// The json report: every event one JSON object on a line of its own, members in a fixed order,
// so that a program can follow a run line by line. Also lists tests.
#pragma once

#include "report/report_format.h"

namespace runner {

class JsonFormat final : public ReportFormat {
  public:
    explicit JsonFormat(const FormatContext& context)
        : sink_(context.sink), show_output_(context.show_output) {}

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_started(const TestDescriptor& test) override;
    void test_attempt_started(const TestDescriptor& test, const AttemptRecord& attempt) override;
    void test_attempt_failed(const TestCompletion& completion, const RunTally& tally) override;
    void test_still_running(const TestDescriptor& test) override;
    void test_finished(const TestCompletion& completion, const RunTally& tally) override;
    void run_finished(const RunTally& tally) override;
    void iteration_started(const IterationStart& iteration) override;
    void repeat_finished(const RepeatResult& result) override;

    void listing_started() override;
    void test_listed(const TestDescriptor& test, std::string_view word) override;
    void listing_finished(const ListingCounts& counts) override;

  private:
    // The record of a test's result, ended by `tail` (members of attempts).
    void write_test_result(const TestCompletion& completion, const std::string& tail);
    // Writes "{ <members> }" and a line break in one piece; in a repeated run the members end
    // with the iteration's number.
    void write_record(std::string_view members);

    OutputSink& sink_;
    bool show_output_;
    std::optional<std::uint64_t> iteration_;
};

}  // namespace runner
