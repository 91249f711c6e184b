// A thread that ends without returning from its body (pthread_exit, a cancellation) is told apart
// by its return value, so that its test is not taken for one that passed.
#include "job/thread_start.h"

#include <limits.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "base/number_parse.h"
#include "runner/assertions.h"

namespace runner {
namespace {

// The address a thread returns when its body returned; anything else means it ended otherwise.
char g_normal_end;

struct ThreadStart {
    std::function<void()> body;
    std::string os_name;
};

// What each started thread was given, kept by the starting side and freed there after the join.
// A thread that frees memory gets the allocator's per-thread cache set up and torn down again,
// which costs about as much as the rest of a trivial test; so a test thread frees nothing of the
// runner's. Entries of detached threads stay until the process ends.
struct StartedThread {
    pthread_t thread;
    std::unique_ptr<ThreadStart> start;
};
std::mutex g_started_mutex;

// Never destroyed: a thread that fail-fast abandoned may still be running while static
// destructors run at exit, and what it was started with must outlive it.
std::vector<StartedThread>& started_threads() {
    static auto* const started = new std::vector<StartedThread>;
    return *started;
}

void* thread_main(void* argument) {
    const auto* start = static_cast<const ThreadStart*>(argument);
    // Naming is cosmetic (debuggers, top); a refusal changes nothing for the test.
    (void)::pthread_setname_np(::pthread_self(), start->os_name.c_str());
    start->body();
    return &g_normal_end;
}

// A detached thread owns its start; it has run test code, so freeing here costs it nothing more.
void* detached_thread_main(void* argument) {
    const std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    (void)::pthread_setname_np(::pthread_self(), start->os_name.c_str());
    start->body();
    return &g_normal_end;
}

// Takes the start of a joined thread out of the list. The newest entry wins: a thread id can be
// reused once a detached thread has ended.
std::unique_ptr<ThreadStart> take_start(pthread_t thread) {
    std::lock_guard lock(g_started_mutex);
    std::vector<StartedThread>& started = started_threads();
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
        if (::pthread_equal(it->thread, thread) != 0) {
            std::unique_ptr<ThreadStart> start = std::move(it->start);
            *it = std::move(started.back());
            started.pop_back();
            return start;
        }
    }
    return nullptr;
}

// After a join: frees what the thread was started with, on the joining side now that the thread
// can no longer use it, and tells whether the thread returned from its body.
bool forget_joined(pthread_t thread, void* result) {
    const std::unique_ptr<ThreadStart> start = take_start(thread);
    return result == &g_normal_end;
}

// Linux allows 15 bytes plus the terminating zero.
std::string os_thread_name(const std::string& name) {
    return name.substr(0, 15);
}

[[noreturn]] void fail_to_spawn(int error) {
    fail("failed to spawn thread to run test: " + std::string(std::strerror(error)));
}

// A test thread's attributes: its stack size (at least the system's minimum) and whether it is
// started detached.
class ThreadAttributes {
  public:
    ThreadAttributes(std::size_t stack_size, bool detached) {
        if (const int error = ::pthread_attr_init(&attr_); error != 0) {
            fail_to_spawn(error);
        }
        const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
        if (const int error =
                ::pthread_attr_setstacksize(&attr_, stack_size < minimum ? minimum : stack_size);
            error != 0) {
            ::pthread_attr_destroy(&attr_);
            fail_to_spawn(error);
        }
        if (detached) {
            if (const int error = ::pthread_attr_setdetachstate(&attr_, PTHREAD_CREATE_DETACHED);
                error != 0) {
                ::pthread_attr_destroy(&attr_);
                fail_to_spawn(error);
            }
        }
    }
    ~ThreadAttributes() { ::pthread_attr_destroy(&attr_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* get() { return &attr_; }

  private:
    pthread_attr_t attr_;
};

}  // namespace

std::optional<pthread_t> start_test_thread(const std::function<void()>& body,
                                           const std::string& name, std::size_t stack_size,
                                           ThreadCreateFn create) {
    ThreadAttributes attributes(stack_size, false);
    auto start = std::make_unique<ThreadStart>(ThreadStart{body, os_thread_name(name)});
    std::unique_lock lock(g_started_mutex);
    // Room first, so that recording a started thread cannot fail.
    std::vector<StartedThread>& started = started_threads();
    if (started.size() == started.capacity()) {
        started.reserve(2 * started.size() + 1);
    }
    pthread_t thread;
    const int error = create(&thread, attributes.get(), thread_main, start.get());
    if (error == EAGAIN) {
        return std::nullopt;
    }
    if (error != 0) {
        lock.unlock();
        fail_to_spawn(error);
    }
    started.push_back({thread, std::move(start)});
    return thread;
}

bool start_detached_test_thread(const std::function<void()>& body, const std::string& name,
                                std::size_t stack_size, ThreadCreateFn create) {
    ThreadAttributes attributes(stack_size, true);
    auto start = std::make_unique<ThreadStart>(ThreadStart{body, os_thread_name(name)});
    pthread_t thread;
    const int error = create(&thread, attributes.get(), detached_thread_main, start.get());
    if (error == EAGAIN) {
        return false;
    }
    if (error != 0) {
        fail_to_spawn(error);
    }
    start.release();  // the thread's now
    return true;
}

bool join_test_thread(pthread_t thread) {
    void* result = nullptr;
    if (::pthread_join(thread, &result) != 0) {
        return false;
    }
    return forget_joined(thread, result);
}

std::optional<bool> join_test_thread_until(pthread_t thread,
                                           std::chrono::steady_clock::time_point deadline) {
    // pthread_timedjoin_np takes a wall-clock deadline; pthread_clockjoin_np would take the
    // steady one, but the thread sanitizer does not know it for a join. The wait is turned into a
    // wall-clock deadline here, so a step of the wall clock during it can only lengthen or
    // shorten this one wait, which callers keep short and check against the steady clock.
    const auto left = std::max(deadline - std::chrono::steady_clock::now(),
                               std::chrono::steady_clock::duration::zero());
    const auto until_since_epoch =
        std::chrono::system_clock::now().time_since_epoch() +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(left);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(until_since_epoch);
    const timespec until{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               until_since_epoch - seconds)
                                               .count())};
    void* result = nullptr;
    const int error = ::pthread_timedjoin_np(thread, &result, &until);
    if (error == ETIMEDOUT) {
        return std::nullopt;
    }
    if (error != 0) {
        return false;
    }
    return forget_joined(thread, result);
}

std::size_t test_stack_size(const std::optional<std::string>& setting) {
    if (!setting) {
        return kDefaultTestStack;
    }
    const auto parsed = parse_unsigned(*setting);
    const auto* value = std::get_if<std::uint64_t>(&parsed);
    if (value == nullptr || *value > std::numeric_limits<std::size_t>::max()) {
        return kDefaultTestStack;
    }
    return std::max(static_cast<std::size_t>(*value), kLeastTestStack);
}

}  // namespace runner
