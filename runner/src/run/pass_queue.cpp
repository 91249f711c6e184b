// The order in which a pass takes its tests: retries wait until every selected test has started,
// so that a flaky test's second attempt does not hold back tests never run yet.
#include "run/pass_queue.h"

namespace runner {

PassQueue::Next PassQueue::take_next() {
    if (!again_.empty()) {
        Next next = std::move(again_.front());
        again_.erase(again_.begin());
        return next;
    }
    if (next_ < tests_.size()) {
        const std::size_t index = next_++;
        const TestDescriptor& test = tests_[index];
        return {first_id_ + index, &test,
                retried_.in_play() ? retried_.first_attempt(test) : std::nullopt};
    }
    RetriedTests::Retry retry = retried_.start_next();
    return {retry.id, retry.test, std::move(retry.attempt)};
}

void PassQueue::take_not_run(std::vector<TestDescriptor>& not_run) {
    for (const Next& next : again_) {
        not_run.push_back(*next.test);
    }
    again_.clear();
    not_run.insert(not_run.end(), tests_.begin() + static_cast<std::ptrdiff_t>(next_),
                   tests_.end());
    next_ = tests_.size();
    for (TestDescriptor& test : retried_.take_pending_tests()) {
        not_run.push_back(std::move(test));
    }
}

}  // namespace runner
