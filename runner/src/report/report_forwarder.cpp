// An output error of one report stops the event there: the reports after it do not see it, and
// the error ends the run as it would with that report alone.
#include "report/report_forwarder.h"

namespace runner {

void ReportForwarder::add(std::unique_ptr<ReportFormat> listener) {
    listeners_.push_back(std::move(listener));
}

void ReportForwarder::run_started(std::size_t test_count,
                                  std::optional<std::uint64_t> shuffle_seed) {
    for (const auto& listener : listeners_) {
        listener->run_started(test_count, shuffle_seed);
    }
}

void ReportForwarder::test_started(const TestDescriptor& test) {
    for (const auto& listener : listeners_) {
        listener->test_started(test);
    }
}

void ReportForwarder::test_still_running(const TestDescriptor& test) {
    for (const auto& listener : listeners_) {
        listener->test_still_running(test);
    }
}

void ReportForwarder::test_finished(const TestCompletion& completion, const RunTally& tally) {
    for (const auto& listener : listeners_) {
        listener->test_finished(completion, tally);
    }
}

void ReportForwarder::run_finished(const RunTally& tally) {
    for (const auto& listener : listeners_) {
        listener->run_finished(tally);
    }
}

void ReportForwarder::listing_started() {
    for (const auto& listener : listeners_) {
        listener->listing_started();
    }
}

void ReportForwarder::test_listed(const TestDescriptor& test, std::string_view word) {
    for (const auto& listener : listeners_) {
        listener->test_listed(test, word);
    }
}

void ReportForwarder::listing_finished(const ListingCounts& counts) {
    for (const auto& listener : listeners_) {
        listener->listing_finished(counts);
    }
}

}  // namespace runner
