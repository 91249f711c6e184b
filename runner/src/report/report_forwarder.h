// A report that hands each event to several reports in turn, in the order they were added: the
// run loop and the listing talk to one ReportFormat whatever the number of reports written. An
// output error of one report stops the event there; the reports after it do not see it, and the
// error ends the run as it would with that report alone.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "report/report_format.h"

namespace runner {

class ReportForwarder final : public ReportFormat {
  public:
    void add(std::unique_ptr<ReportFormat> listener) {
        listeners_.push_back(listener.get());
        owned_.push_back(std::move(listener));
    }
    // A listener that its caller keeps alive for as long as this forwarder is used.
    void add_borrowed(ReportFormat& listener) { listeners_.push_back(&listener); }

    void run_started(std::size_t count, std::optional<std::uint64_t> seed) override {
        each(&ReportFormat::run_started, count, seed);
    }
    void test_started(const TestDescriptor& test) override {
        each(&ReportFormat::test_started, test);
    }
    void test_attempt_started(const TestDescriptor& test, const AttemptRecord& attempt) override {
        each(&ReportFormat::test_attempt_started, test, attempt);
    }
    void test_attempt_failed(const TestCompletion& completion, const RunTally& tally) override {
        each(&ReportFormat::test_attempt_failed, completion, tally);
    }
    void test_still_running(const TestDescriptor& test) override {
        each(&ReportFormat::test_still_running, test);
    }
    void test_finished(const TestCompletion& completion, const RunTally& tally) override {
        each(&ReportFormat::test_finished, completion, tally);
    }
    void run_finished(const RunTally& tally) override { each(&ReportFormat::run_finished, tally); }
    void iteration_started(const IterationStart& iteration) override {
        each(&ReportFormat::iteration_started, iteration);
    }
    void repeat_finished(const RepeatResult& result) override {
        each(&ReportFormat::repeat_finished, result);
    }
    void listing_started() override { each(&ReportFormat::listing_started); }
    void test_listed(const TestDescriptor& test, std::string_view word) override {
        each(&ReportFormat::test_listed, test, word);
    }
    void listing_finished(const ListingCounts& counts) override {
        each(&ReportFormat::listing_finished, counts);
    }

  private:
    template <class... Parameters, class... Arguments>
    void each(void (ReportFormat::*event)(Parameters...), const Arguments&... arguments) {
        for (ReportFormat* listener : listeners_) {
            ((*listener).*event)(arguments...);
        }
    }

    std::vector<ReportFormat*> listeners_;
    std::vector<std::unique_ptr<ReportFormat>> owned_;
};

}  // namespace runner
