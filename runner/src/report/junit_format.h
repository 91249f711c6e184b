// The junit report: one JUnit XML document on one line, written when the run ends. Tests are
// grouped into classes by their kind and name, the way JUnit consumers show them.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "report/report_format.h"

namespace runner {

struct JunitCaseName {
    std::string class_name;
    std::string case_name;
};

// Integration tests: class "integration" and the full name. Unit tests: the last "::" part is
// the case and the parts before it the class; a name without "::" belongs to the class "root".
// Documentation tests: "<class> - <case>", both trimmed. Everything else, and a documentation
// test without " - ", is class "unknown" with the full name.
JunitCaseName junit_case_name(const TestDescriptor& test);

class JunitFormat final : public ReportFormat {
  public:
    explicit JunitFormat(OutputSink& sink) : sink_(sink) {}

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_started(const TestDescriptor&) override {}
    void test_still_running(const TestDescriptor&) override {}
    void test_finished(const TestCompletion& completion, const RunTally& tally) override;
    bool run_finished(const RunTally& tally) override;

    // A listing never reaches this format (it lists in the pretty layout), so these write
    // nothing.
    void test_listed(const TestDescriptor&, std::string_view) override {}
    void listing_finished(const ListingCounts&) override {}

  private:
    struct Entry {
        TestDescriptor descriptor;
        TestOutcome outcome;
        std::chrono::nanoseconds time;  // zero when times are not measured
        std::string output;
    };

    std::string test_case(const Entry& entry, bool show_output) const;

    OutputSink& sink_;
    std::vector<Entry> entries_;  // completion order
};

}  // namespace runner
