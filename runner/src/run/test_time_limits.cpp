// See time_limits.h.
#include "run/test_time_limits.h"

#include <algorithm>

#include "options/test_time_limit_options.h"

namespace runner {

TimeLimits::TimeLimits(const RunOptions& options)
    : default_limit_(options.time_limit.limit),
      grace_(options.time_limit.grace),
      run_limit_(options.run_time_limit) {
    if (run_limit_) {
        // A launcher limit too short for two grace periods still leaves the tests half of it.
        const std::chrono::milliseconds margin =
            std::min(2 * grace_, std::chrono::milliseconds(*run_limit_ / 2));
        run_ends_ = options.process_started + *run_limit_ - margin;
    }
}

std::optional<TimeLimit> TimeLimits::for_test(const TestDescriptor& test,
                                              Clock::time_point started) const {
    std::optional<TimeLimit> limit;
    if (const std::optional<std::chrono::milliseconds> own =
            test.time_limit ? std::optional<std::chrono::milliseconds>(test.time_limit)
                            : default_limit_) {
        limit = TimeLimit{started + *own, *own, false};
    }
    if (run_ends_ && (!limit || *run_ends_ < limit->at)) {
        limit = TimeLimit{*run_ends_, *run_limit_, true};
    }
    return limit;
}

std::string TimeLimits::exceeded_message(const TimeLimit& limit) {
    const std::string seconds = seconds_text(limit.length);
    if (limit.the_runs) {
        return "test was still running when the run neared its time limit of " + seconds +
               " (TEST_TIMEOUT)";
    }
    return "test exceeded its time limit of " + seconds;
}

std::string TimeLimits::hung_test_reason() const {
    return "a test did not return within " + seconds_text(grace_) + " of running out of time";
}

std::string TimeLimits::run_over_reason() const {
    return "the run neared its time limit of " +
           std::to_string(run_limit_.value_or(std::chrono::seconds(0)).count()) +
           " s (TEST_TIMEOUT)";
}

}  // namespace runner
