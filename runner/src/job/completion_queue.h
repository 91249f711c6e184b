// The queue through which test threads hand their completions to the runner's main thread: many
// senders, one receiver, which can wait with a deadline. The completions stand in a vector whose
// room is kept from one test to the next, so that sending one allocates nothing once the queue
// has been as long as it gets; a deque would allocate a block for every completion, which is as
// large as a block.
//
// In the runner's process, tests run in a worker: the queue's receiver then reads the worker's
// messages itself while it waits (a CompletionSource), rather than be woken by a thread that reads
// them, which would cost a hand-over between threads for every test.
#pragma once

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "results/outcome.h"

namespace runner {

// Where the receiver reads completions from while it waits, pushing them into a queue itself.
class CompletionSource {
  public:
    // Waits at most until `deadline` for input, or for `wake` (a descriptor, -1 for none) to be
    // readable, and takes in what came.
    virtual void pump(std::chrono::steady_clock::time_point deadline, int wake) = 0;

  protected:
    ~CompletionSource() = default;
};

class CompletionQueue {
  public:
    CompletionQueue() = default;
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;
    ~CompletionQueue() {
        if (wake_fd_ >= 0) {
            ::close(wake_fd_);
        }
    }

    // From now on the receiver waits on `source`, which must outlive the queue's waits; to be
    // called before any other thread uses the queue. Throws std::system_error.
    void wait_on(CompletionSource* source) {
        if (wake_fd_ < 0) {
            const int made = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            if (made < 0) {
                throw std::system_error(errno, std::system_category(), "eventfd");
            }
            // Above the standard numbers, one of which this process may have been started without.
            const int fd = ::fcntl(made, F_DUPFD_CLOEXEC, 10);
            const int error = errno;
            ::close(made);
            if (fd < 0) {
                throw std::system_error(error, std::system_category(), "fcntl");
            }
            wake_fd_ = fd;
        }
        source_ = source;
    }

    void push(TestCompletion completion) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(completion));
        }
        ready_.notify_one();
        if (source_ != nullptr) {
            wake_source();
        }
    }

    // A push by the receiver's own thread, which wakes nobody.
    void push_here(TestCompletion completion) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(completion));
    }

    TestCompletion pop() {
        if (source_ != nullptr) {
            return *wait_on_source(std::nullopt, false);
        }
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !empty(); });
        return take_front();
    }

    // Waits until a completion arrives or `deadline` passes, whichever is first, or until an
    // interrupt(), which one empty return takes back.
    std::optional<TestCompletion> pop_until(std::chrono::steady_clock::time_point deadline) {
        if (source_ != nullptr) {
            return wait_on_source(deadline, true);
        }
        std::unique_lock lock(mutex_);
        ready_.wait_until(lock, deadline, [&] { return !empty() || interrupted_; });
        return take_front_or_interruption();
    }

    // As pop_until, without a deadline.
    std::optional<TestCompletion> pop_unless_interrupted() {
        if (source_ != nullptr) {
            return wait_on_source(std::nullopt, true);
        }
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
        if (wake_fd_ >= 0) {
            wake_source();
        }
    }

  private:
    void wake_source() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
    }

    std::optional<TestCompletion> wait_on_source(
        std::optional<std::chrono::steady_clock::time_point> deadline, bool interruptible) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (!empty()) {
                    return take_front();
                }
                if (interruptible && interrupted_) {
                    interrupted_ = false;
                    return std::nullopt;
                }
            }
            if (deadline && std::chrono::steady_clock::now() >= *deadline) {
                return std::nullopt;
            }
            source_->pump(deadline.value_or(std::chrono::steady_clock::time_point::max()),
                          wake_fd_);
        }
    }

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
    CompletionSource* source_ = nullptr;
    // Readable when another thread pushed or interrupted, for a receiver waiting on its source.
    int wake_fd_ = -1;
};

}  // namespace runner
