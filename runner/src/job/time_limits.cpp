// The launcher's limit keeps a margin of two grace periods, so that tests stopped at it still
// have time to return and the reports to be written before the launcher kills the process. Under
// a short launcher limit the grace shrinks to a quarter of it: the margin is then half the limit,
// and the run is over a quarter of it before the launcher's kill, for the reports. The drain after
// a test's kill comes out of that last grace period: at most half of it, so that the reports keep
// the other half.
#include "job/time_limits.h"

#include <algorithm>

#include "options/time_limit_options.h"

namespace runner {
namespace {

// A killed process ends at once, and a thread that waited on it returns a moment later; one that
// has not returned by then is stuck on something a kill does not reach.
constexpr std::chrono::milliseconds kDrainAfterKill{1000};

}  // namespace

TestTimeLimits::TestTimeLimits(const RunOptions& options)
    : default_limit_(options.test_time_limit.limit),
      grace_(options.test_time_limit.grace),
      drain_(kDrainAfterKill),
      run_limit_(options.run_time_limit) {
    if (run_limit_) {
        grace_ = std::min(grace_, std::chrono::milliseconds(*run_limit_) / 4);
        drain_ = std::min(drain_, grace_ / 2);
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
    return "a test did not return within " + seconds_text(grace_ + drain_) +
           " of running out of time";
}

std::string TestTimeLimits::run_over_reason() const {
    return "the run neared its time limit of " +
           std::to_string(run_limit_.value_or(std::chrono::seconds(0)).count()) +
           " s (TEST_TIMEOUT)";
}

}  // namespace runner
