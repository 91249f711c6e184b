// Listing mode writes through the same report formats as a run, so a listing in json reads like
// the json of a run. Listings are never coloured, and junit, which has no listing of its own,
// lists in the pretty layout.
#include "listing.h"

#include <memory>

#include "report/report_format.h"
#include "report/run_reports.h"
#include "run/selection.h"
#include "terminal/open_output_sink.h"

namespace runner {
namespace {

FormatChoice listing_format(FormatChoice format) {
    switch (format) {
        case FormatChoice::terse:
            return FormatChoice::terse;
        case FormatChoice::json:
            return FormatChoice::json;
        case FormatChoice::pretty:
        case FormatChoice::junit:
            break;
    }
    return FormatChoice::pretty;
}

}  // namespace

void list_tests(const RunOptions& options, const std::vector<TestDescriptor>& tests,
                const Environment& environment) {
    const std::unique_ptr<OutputSink> sink = open_output_sink(environment);
    // Listings are never coloured, and no time is measured.
    const FormatContext context{*sink, false, false, std::nullopt, false};
    const std::unique_ptr<ReportFormat> reports =
        make_listing_reports(options, listing_format(options.format), context);

    reports->listing_started();
    ListingCounts counts;
    for (const TestDescriptor& test : select_tests(options, tests)) {
        const std::string_view word = test.is_benchmark() ? "benchmark" : "test";
        if (test.is_benchmark()) {
            ++counts.benchmarks;
        } else {
            ++counts.tests;
        }
        if (test.ignore) {
            ++counts.ignored;
        }
        reports->test_listed(test, word);
    }
    reports->listing_finished(counts);
}

}  // namespace runner
