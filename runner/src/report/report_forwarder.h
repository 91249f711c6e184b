// A report that hands each event to several reports in turn, in the order they were added: the
// run loop and the listing talk to one ReportFormat whatever the number of reports written.
//
// A report added with a name stands alone: its output error (a closed or stuck standard output, a
// full disk under the log file) drops that report, and the others go on getting every event, so
// that a file is still written whole when standard output is gone. The first such error is kept
// for the caller to raise once the run has ended, and raised at once when no report is left to
// write to. An output error of a report added without a name stops the event there and ends the
// run as it would with that report alone.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "report/report_format.h"

namespace runner {

// An output error of a named report: "writing <what>: <cause>".
class ReportOutputError final : public std::runtime_error {
  public:
    ReportOutputError(const std::string& what, const std::system_error& cause)
        : std::runtime_error("writing " + what + ": " + cause.what()) {}
};

class ReportForwarder final : public ReportFormat {
  public:
    void add(std::unique_ptr<ReportFormat> listener) {
        listeners_.push_back({listener.get(), std::nullopt, true});
        owned_.push_back(std::move(listener));
    }
    // A report that stands alone; `what` names it in its error ("the report to standard output").
    void add(std::unique_ptr<ReportFormat> listener, std::string what) {
        listeners_.push_back({listener.get(), std::move(what), true});
        owned_.push_back(std::move(listener));
    }
    // A listener that its caller keeps alive for as long as this forwarder is used.
    void add_borrowed(ReportFormat& listener) {
        listeners_.push_back({&listener, std::nullopt, true});
    }

    // The first output error of a report that stands alone, if any.
    const std::optional<ReportOutputError>& output_error() const { return output_error_; }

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
    struct Listener {
        ReportFormat* report;
        std::optional<std::string> what;  // set for a report that stands alone
        bool live;
    };

    template <class... Parameters, class... Arguments>
    void each(void (ReportFormat::*event)(Parameters...), const Arguments&... arguments) {
        bool any_live = false;
        for (Listener& listener : listeners_) {
            if (!listener.live) {
                continue;
            }
            if (!listener.what) {
                ((*listener.report).*event)(arguments...);
                any_live = true;
                continue;
            }
            try {
                ((*listener.report).*event)(arguments...);
                any_live = true;
            } catch (const std::system_error& error) {
                listener.live = false;
                if (!output_error_) {
                    output_error_.emplace(*listener.what, error);
                }
            }
        }
        if (!any_live && output_error_) {
            throw *output_error_;
        }
    }

    std::vector<Listener> listeners_;
    std::vector<std::unique_ptr<ReportFormat>> owned_;
    std::optional<ReportOutputError> output_error_;
};

}  // namespace runner
