// Everything in a run that falls due at a time: the still-running warnings of a multi-threaded
// pass, each running test's time limit (its children are asked to end at the limit and killed a
// grace period later; a test that has not returned a short drain after the kill is hung), and
// the run's own limit, after which no test starts. The runner's main thread alone uses it, and
// passes in the time, so that a wait can be planned to the next thing due.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "capture/capture.h"
#include "job/time_limits.h"
#include "options/run_options.h"
#include "results/outcome.h"

namespace runner {

class Deadlines {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Deadlines(const RunOptions& options) : limits_(options) {}

    const TestTimeLimits& limits() const { return limits_; }
    // Whether the run must start no more tests.
    bool run_is_over(Clock::time_point now) const { return limits_.run_is_over(now); }

    // The next thing due: a warning or a time limit event, whichever is first; none when nothing
    // is.
    std::optional<Clock::time_point> next_wake() const;

    // Still-running warnings. `replaces_earlier` drops a warning left from the test's attempt
    // before, which must not speak for this one.
    void warn_at(std::size_t id, const TestDescriptor& test, Clock::time_point due,
                 bool replaces_earlier);
    // Calls `warn(test)` for each warning due by `now` whose test `is_running(id)` still, in the
    // order they fall due, and drops those of tests that are no longer running.
    template <class IsRunning, class Warn>
    void warn_due(Clock::time_point now, IsRunning is_running, Warn warn);
    void forget_warnings() { warnings_.clear(); }

    // Time limits, for tests that run on a thread of their own: the test's children carry
    // `child_tag`, and what they are doing when the limit is reached goes to `output`.
    void watch(std::size_t id, const TestDescriptor& test, std::uint64_t child_tag,
               Clock::time_point started, std::shared_ptr<CaptureBuffer> output = nullptr);
    // Ends the watch of a test whose completion arrived; returns its limit when it ran out of
    // time, even if it returned just after.
    std::optional<TestTimeLimit> unwatch(std::size_t id, Clock::time_point now);
    // The next time limit event: a limit reached or a grace period over.
    std::optional<Clock::time_point> next_limit_event() const;
    // Asks the children of each test that reached its limit by `now` to end (SIGTERM), once;
    // kills them (SIGKILL) once its grace period is over, so that a test waiting on them can
    // return; and notes a test that has not returned by the end of the drain after that as hung.
    void enforce(Clock::time_point now);
    // How enforce() asks a test's children to end, and kills them: through the process layer,
    // unless the tests run in another process.
    void end_children_by(std::function<void(std::uint64_t child_tag, bool kill)> end) {
        end_children_ = std::move(end);
    }
    // Whether enforce() found a hung test; it stays so, as the run stops for it.
    bool found_hung() const { return found_hung_; }
    // The hung tests were dealt with without stopping the run (their process was replaced).
    void forget_hung() { found_hung_ = false; }
    struct OutOfTime {
        std::size_t id;
        TestTimeLimit limit;
    };
    // Takes the watches of the tests whose limit has passed by `now`, by id, hung or still in
    // their grace period, for the run that stops for a hung test to give them up: a test out of
    // time is failed, whichever of them happened to hang first.
    std::vector<OutOfTime> take_out_of_time(Clock::time_point now);

  private:
    struct Warning {
        std::size_t id;
        const TestDescriptor* test;
        Clock::time_point due;
    };
    struct Watch {
        TestTimeLimit limit;
        std::uint64_t child_tag;
        std::shared_ptr<CaptureBuffer> output;
        bool out_of_time = false;  // its children were asked to end
        bool killed = false;       // and then killed
        Clock::time_point kill_at;
        Clock::time_point given_up_at;

        Clock::time_point next_event() const {
            return killed ? given_up_at : out_of_time ? kill_at : limit.at;
        }
    };

    void end_children(Watch& watch, bool kill);

    TestTimeLimits limits_;
    std::deque<Warning> warnings_;  // in the order they fall due
    std::map<std::size_t, Watch> watches_;
    bool found_hung_ = false;
    std::function<void(std::uint64_t, bool)> end_children_;
};

template <class IsRunning, class Warn>
void Deadlines::warn_due(Clock::time_point now, IsRunning is_running, Warn warn) {
    while (!warnings_.empty()) {
        const Warning& first = warnings_.front();
        const bool still_running = is_running(first.id);
        if (still_running && first.due > now) {
            break;
        }
        if (still_running) {
            warn(*first.test);
        }
        // Entries of finished tests go at once, so the queue holds little more than the running
        // tests.
        warnings_.pop_front();
    }
}

}  // namespace runner
