// A report that hands each event to several reports in turn, in the order they were added: the
// run loop and the listing talk to one ReportFormat whatever the number of reports written.
#pragma once

#include <memory>
#include <vector>

#include "report/report_format.h"

namespace runner {

class ReportForwarder final : public ReportFormat {
  public:
    void add(std::unique_ptr<ReportFormat> listener);

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_started(const TestDescriptor& test) override;
    void test_still_running(const TestDescriptor& test) override;
    void test_finished(const TestCompletion& completion, const RunTally& tally) override;
    void run_finished(const RunTally& tally) override;

    void listing_started() override;
    void test_listed(const TestDescriptor& test, std::string_view word) override;
    void listing_finished(const ListingCounts& counts) override;

  private:
    std::vector<std::unique_ptr<ReportFormat>> listeners_;
};

}  // namespace runner
