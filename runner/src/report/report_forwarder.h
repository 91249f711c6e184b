// Hands every event of a run to several reports at once: the chosen format on standard output
// first, then the others (a report file). The run's success is the first report's answer.
#pragma once

#include <memory>
#include <vector>

#include "report/report_format.h"

namespace runner {

class ReportForwarder final : public ReportFormat {
  public:
    // `primary` is not owned; the extra reports are.
    explicit ReportForwarder(ReportFormat& primary) : primary_(primary) {}

    void add(std::unique_ptr<ReportFormat> report) { extra_.push_back(std::move(report)); }

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override {
        primary_.run_started(test_count, shuffle_seed);
        for (auto& report : extra_) {
            report->run_started(test_count, shuffle_seed);
        }
    }
    void test_started(const TestDescriptor& test) override {
        primary_.test_started(test);
        for (auto& report : extra_) {
            report->test_started(test);
        }
    }
    void test_still_running(const TestDescriptor& test) override {
        primary_.test_still_running(test);
        for (auto& report : extra_) {
            report->test_still_running(test);
        }
    }
    void test_finished(const TestCompletion& completion, const RunTally& tally) override {
        primary_.test_finished(completion, tally);
        for (auto& report : extra_) {
            report->test_finished(completion, tally);
        }
    }
    bool run_finished(const RunTally& tally) override {
        const bool success = primary_.run_finished(tally);
        for (auto& report : extra_) {
            report->run_finished(tally);
        }
        return success;
    }
    void listing_started() override { primary_.listing_started(); }
    void test_listed(const TestDescriptor& test, std::string_view word) override {
        primary_.test_listed(test, word);
    }
    void listing_finished(const ListingCounts& counts) override {
        primary_.listing_finished(counts);
    }

  private:
    ReportFormat& primary_;
    std::vector<std::unique_ptr<ReportFormat>> extra_;
};

}  // namespace runner
