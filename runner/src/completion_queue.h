// The queue through which test threads hand their completions to the runner's main thread: many
// senders, one receiver, which can wait with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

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
        ready_.wait(lock, [&] { return !items_.empty(); });
        return take_front();
    }

    // Waits until a completion arrives or `deadline` passes, whichever is first.
    std::optional<TestCompletion> pop_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_until(lock, deadline, [&] { return !items_.empty(); })) {
            return std::nullopt;
        }
        return take_front();
    }

  private:
    TestCompletion take_front() {
        TestCompletion completion = std::move(items_.front());
        items_.pop_front();
        return completion;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<TestCompletion> items_;
};

}  // namespace runner
