// The launcher's limit keeps a margin of two grace periods, so that tests stopped at it still
// have time to return and the reports to be written before the launcher kills the process. Under
// a short launcher limit the grace shrinks to a quarter of it: the margin is then half the limit,
// and the run is over a quarter of it before the launcher's kill, for the reports.
#include "run/test_time_limits.h"

#include <algorithm>

#include "options/test_time_limit_options.h"

namespace runner {

TestTimeLimits::TestTimeLimits(const RunOptions& options)
    : default_limit_(options.test_time_limit.limit),
      grace_(options.test_time_limit.grace),
      run_limit_(options.run_time_limit) {
    if (run_limit_) {
        grace_ = std::min(grace_, std::chrono::milliseconds(*run_limit_) / 4);
        run_ends_ = options.process_started + *run_limit_ - 2 * grace_;
    }
}

std::optional<TestTimeLimit> TestTimeLimits::for_test(const TestDescriptor& test,
                                                      Clock::time_point started) const {
    std::optional<TestTimeLimit> limit;
    if (const std::optional<std::chrono::milliseconds> own =
            test.time_limit ? std::optional<std::chrono::milliseconds>(test.time_limit)
                            : default_limit_) {
        limit = TestTimeLimit{started + *own, *own, false};
    }
    if (run_ends_ && (!limit || *run_ends_ < limit->at)) {
        limit = TestTimeLimit{*run_ends_, *run_limit_, true};
    }
    return limit;
}

std::string TestTimeLimits::exceeded_message(const TestTimeLimit& limit) {
    const std::string seconds = seconds_text(limit.length);
    if (limit.the_runs) {
        return "test was still running when the run neared its time limit of " + seconds +
               " (TEST_TIMEOUT)";
    }
    return "test exceeded its time limit of " + seconds;
}

std::string TestTimeLimits::hung_test_reason() const {
    return "a test did not return within " + seconds_text(grace_) + " of running out of time";
}

std::string TestTimeLimits::run_over_reason() const {
    return "the run neared its time limit of " +
           std::to_string(run_limit_.value_or(std::chrono::seconds(0)).count()) +
           " s (TEST_TIMEOUT)";
}

}  // namespace runner
