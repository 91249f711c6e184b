// See retry_policy.h.
#include "run/retry_policy.h"

#include <algorithm>

#include "results/outcome_rules.h"

namespace runner {

RetryPolicy::RetryPolicy(const RetryOptions& options, const std::vector<TestDescriptor>& tests)
    : options_(options) {
    in_play_ = std::any_of(tests.begin(), tests.end(),
                           [this](const TestDescriptor& test) { return attempts_for(test) > 1; });
}

unsigned RetryPolicy::attempts_for(const TestDescriptor& test) const {
    if (test.is_benchmark() || test.expected_failure.mode != ExpectedFailure::Mode::none) {
        return 1;
    }
    const unsigned retries = test.retries.value_or(options_.retries);
    // A count so large that the sum would wrap allows as many attempts as there can be.
    return retries == static_cast<unsigned>(-1) ? retries : retries + 1;
}

bool is_failed_attempt(const TestOutcome& outcome) {
    return is_failure(outcome);
}

}  // namespace runner
