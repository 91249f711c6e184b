// When a test runs out of time: its own limit (its table entry's, else the run's --time-limit or
// TEST_TIME_LIMIT), or the launcher's limit for the whole process (TEST_TIMEOUT), whichever comes
// first. The launcher kills the process at its limit and takes the report with it, so the run
// ends itself before that: tests still running when the run is two grace periods short of it are
// treated as having run out of time, and after one more grace period the run is over. The grace
// is at most a quarter of the launcher's limit, so that this holds for limits down to 1 s.
//
// A test's children are asked to end at its limit and killed when the grace period is over; its
// thread then has a short drain to return with what the kill ended, before it is held to be hung.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "options/run_options.h"

namespace runner {

struct TestTimeLimit {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds length{0};  // the limit, as the test is told
    bool the_runs = false;                // the whole run's limit, not the test's own
};

class TestTimeLimits {
  public:
    using Clock = std::chrono::steady_clock;

    explicit TestTimeLimits(const RunOptions& options);

    std::optional<TestTimeLimit> for_test(const TestDescriptor& test,
                                          Clock::time_point started) const;
    // Whether the run must start no more tests.
    bool run_is_over(Clock::time_point now) const { return run_ends_ && now >= *run_ends_; }
    std::chrono::milliseconds grace() const { return grace_; }
    // Whether the launcher's limit, when there is one, still leaves `room` after `now`: what a
    // report can do without (a given-up test's stack) is done only then.
    bool leaves_room(Clock::time_point now, std::chrono::milliseconds room) const {
        return !run_ends_ || *run_ends_ + 2 * grace_ - now >= room;
    }
    // How long a test's thread has to return once its children are killed.
    std::chrono::milliseconds drain() const { return drain_; }

    // The failure of a test that ran out of time.
    static std::string exceeded_message(const TestTimeLimit& limit);
    // Why the run stopped early: a test that ran out of time did not return within the grace
    // period and the drain after its kill, or the run is near the launcher's limit.
    std::string hung_test_reason() const;
    std::string run_over_reason() const;

  private:
    std::optional<std::chrono::milliseconds> default_limit_;
    std::chrono::milliseconds grace_;
    std::chrono::milliseconds drain_;
    std::optional<std::chrono::seconds> run_limit_;
    std::optional<Clock::time_point> run_ends_;  // tests running then have run out of time
};

}  // namespace runner
