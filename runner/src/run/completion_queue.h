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

#include "results/outcome.h"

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

    // Waits until a completion arrives or `deadline` passes, whichever is first, or until an
    // interrupt(), which one empty return takes back.
    std::optional<TestCompletion> pop_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return !empty() || interrupted_; });
        return take_front_or_interruption();
    }

    // As pop_until, without a deadline.
    std::optional<TestCompletion> pop_unless_interrupted() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !empty() || interrupted_; });
        return take_front_or_interruption();
    }

    // Wakes the receiver for something other than a completion (an ending signal), once; it
    // looks for the reason itself. Callable from any thread.
    void interrupt() {
        {
            std::lock_guard lock(mutex_);
            interrupted_ = true;
        }
        ready_.notify_all();
    }

  private:
    std::optional<TestCompletion> take_front_or_interruption() {
        if (empty()) {
            interrupted_ = false;
            return std::nullopt;
        }
        return take_front();
    }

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
    bool interrupted_ = false;
};

}  // namespace runner
