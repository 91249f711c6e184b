// Which tests may be run again, and what counts as a failed attempt.
#pragma once

#include <vector>

#include "options/retries_options.h"
#include "results/outcome.h"

namespace runner {

class RetryPolicy {
  public:
    RetryPolicy(const RetryOptions& options, const std::vector<TestDescriptor>& tests);

    // Whether any test of the run may be run more than once; when not, the run carries nothing
    // of attempts.
    bool in_play() const { return in_play_; }
    FlakyResult flaky_result() const { return options_.flaky_result; }

    // The entry's own count or the run's, plus the first attempt. A test that expects a failure
    // and a benchmark get one attempt: the first is a pass by failing, the second a measurement.
    unsigned attempts_for(const TestDescriptor& test) const;

  private:
    RetryOptions options_;
    bool in_play_ = false;
};

// Whether an attempt that ended with `outcome` failed, so that the test may be run again. The one
// place that says so: an outcome that a later kind of failure (a time limit) adds counts here.
bool is_failed_attempt(const TestOutcome& outcome);

}  // namespace runner
