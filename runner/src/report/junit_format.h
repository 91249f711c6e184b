// The junit report: one JUnit XML document on one line, written when the run ends. Tests are
// grouped into classes by their kind and name, the way JUnit consumers show them. A repeated run
// makes one document with a test suite per iteration, each written when its iteration ends.
#pragma once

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
    explicit JunitFormat(const FormatContext& context)
        : sink_(context.sink), show_output_(context.show_output) {}

    void run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) override;
    void test_finished(const TestCompletion& completion, const RunTally& tally) override;
    void run_finished(const RunTally& tally) override;
    void iteration_started(const IterationStart& iteration) override;
    void repeat_finished(const RepeatResult& result) override;

  private:
    std::string test_case(const TestCompletion& completion) const;
    static std::string skipped_case(const TestDescriptor& test, const std::string& message);

    OutputSink& sink_;
    bool show_output_;
    // The completions that make a test case, in completion order: every test that finished.
    std::vector<TestCompletion> completions_;
    // The iteration running, in a repeated run, and its shuffle seed.
    std::optional<std::uint64_t> iteration_;
    std::optional<std::uint64_t> seed_;
};

}  // namespace runner
