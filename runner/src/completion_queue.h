// The queue through which test threads hand their completions to the runner's main thread: many
// senders, one receiver, which can wait with a deadline. The completions stand in a vector whose
// room is kept from one test to the next, so that sending one allocates nothing once the queue
// has been as long as it gets; a deque would allocate a block for every completion, which is as
// large as a block.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "test_outcome.h"

namespace runner {

class CompletionQueue {
  public:
    void push(TestCompletion completion) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(completion));
        }
        ready_.notify_one();
    }

    TestCompletion pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !empty(); });
        return take_front();
    }

    // Waits until a completion arrives or `deadline` passes, whichever is first.
    std::optional<TestCompletion> pop_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !empty(); })) {
            return std::nullopt;
        }
        return take_front();
    }

  private:
    TestCompletion take_front() {
        TestCompletion completion = std::move(items_[front_++]);
        if (front_ == items_.size()) {
            items_.clear();
            front_ = 0;
        } else if (front_ > items_.size() / 2) {
            // The receiver lags behind: drop the taken half rather than grow without end.
            items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(front_));
            front_ = 0;
        }
        return completion;
    }

    bool empty() const { return front_ == items_.size(); }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<TestCompletion> items_;
    std::size_t front_ = 0;  // the first completion not yet taken
};

}  // namespace runner
