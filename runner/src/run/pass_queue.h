// The tests of one pass of a run in the order they start: the selected tests first, then the
// attempts of failed tests waiting to be run again. When the run stops, what is left of both is
// handed over as not run, so that no test drops out of the report.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <vector>

#include "job/queued_test.h"
#include "results/outcome.h"
#include "run/retries.h"

namespace runner {

class PassQueue {
  public:
    // `tests` and `retried` outlive the queue; the tests' ids count from `first_id`.
    PassQueue(const std::vector<TestDescriptor>& tests, std::size_t first_id, RetriedTests& retried)
        : tests_(tests), first_id_(first_id), retried_(retried) {}

    bool has_next() const {
        return !again_.empty() || next_ < tests_.size() || retried_.has_pending();
    }

    using Next = QueuedTest;
    // Puts a started test back, to be taken before any other.
    void put_back(Next next) { again_.push_back(std::move(next)); }
    // Puts back tests taken but never started, in the order they were taken, ahead of all.
    void put_back_untaken(std::vector<Next> taken) {
        again_.insert(again_.begin(), std::make_move_iterator(taken.begin()),
                      std::make_move_iterator(taken.end()));
    }
    // Whether the test take_next() returns must run alone.
    bool next_is_alone() const { return !again_.empty() && again_.front().alone; }
    // The test take_next() would return, when it is one of the selected tests not yet run (not a
    // retry); null otherwise.
    const TestDescriptor* peek_first_attempt() const {
        if (!again_.empty()) {
            return again_.front().test;
        }
        return next_ < tests_.size() ? &tests_[next_] : nullptr;
    }
    // Takes the next test, to be started now. Only when has_next().
    Next take_next();

    // Appends every test not started yet, and every test whose failed attempt was waiting to be
    // run again, to `not_run`; the queue is empty after.
    void take_not_run(std::vector<TestDescriptor>& not_run);

  private:
    const std::vector<TestDescriptor>& tests_;
    std::size_t first_id_;
    RetriedTests& retried_;
    std::size_t next_ = 0;
    std::vector<Next> again_;
};

}  // namespace runner
