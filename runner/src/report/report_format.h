// The one interface every report format implements. The run loop knows only this interface; a new
// format is one class and one line of make_report_format().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "output_sink.h"
#include "run_options.h"
#include "test_outcome.h"

namespace runner {

struct ListingCounts {
    std::size_t tests = 0;
    std::size_t benchmarks = 0;
    std::size_t ignored = 0;
};

// Every operation may throw std::system_error for an output error, which ends the run.
class ReportFormat {
  public:
    virtual ~ReportFormat() = default;

    virtual void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) = 0;
    virtual void test_started(const TestDescriptor& test) = 0;
    virtual void test_still_running(const TestDescriptor& test) = 0;
    // Called before the tally counts this completion.
    virtual void test_finished(const TestCompletion& completion, const RunTally& tally) = 0;
    // Returns whether the run succeeded (no failed test).
    virtual bool run_finished(const RunTally& tally) = 0;

    virtual void listing_started() {}
    virtual void test_listed(const TestDescriptor& test, std::string_view word) = 0;
    virtual void listing_finished(const ListingCounts& counts) = 0;
};

struct FormatContext {
    OutputSink& sink;
    bool color = false;
    bool multi_threaded = false;
    std::optional<TimeOptions> time_options;
};

std::unique_ptr<ReportFormat> make_report_format(FormatChoice format, const FormatContext& context);

}  // namespace runner
