// One request at a time, in one static area: the asking thread names the thread and a fresh
// generation, sends the signal, and polls. The handler writes the area only after it has claimed
// the request (pending to writing), and the asker gives a request up only by taking it back from
// pending; so a handler that comes late finds nothing to answer, and an answer being written is
// always waited for (the capture is bounded by its frame count) before the area is reused.
#include "stack/thread_stack.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "stack/stack_text.h"

namespace runner {
namespace {

enum Phase : std::uint64_t { kIdle = 0, kPending = 1, kWriting = 2, kDone = 3 };

// The request: its generation times four, plus its phase.
std::atomic<std::uint64_t> g_request{0};
std::atomic<pthread_t> g_target{0};
CapturedStack g_area;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_broken{false};
std::mutex g_asking;
std::uint64_t g_generation = 0;  // under g_asking

// How long an answer being written may take past the asker's patience: far more than a walk of
// CapturedStack::kFrames frames takes.
constexpr auto kWritePatience = std::chrono::milliseconds(500);

void on_request(int, siginfo_t* info, void*) {
    const int saved_errno = errno;
    if (info->si_code == SI_TKILL && info->si_pid == ::getpid() &&
        ::pthread_equal(g_target.load(std::memory_order_acquire), ::pthread_self()) != 0) {
        std::uint64_t request = g_request.load(std::memory_order_acquire);
        if ((request & 3) == kPending &&
            g_request.compare_exchange_strong(request, (request & ~std::uint64_t{3}) | kWriting,
                                              std::memory_order_acq_rel)) {
            capture_stack(g_area, 0, true);
            g_request.store((request & ~std::uint64_t{3}) | kDone, std::memory_order_release);
        }
    }
    errno = saved_errno;
}

}  // namespace

int thread_stack_signal() {
    // High in the range, away from the low ones programs pick first.
    return SIGRTMAX - 3;
}

void install_thread_stack_signal() {
    if (g_installed.exchange(true)) {
        return;
    }
    prime_stack_capture();
    struct sigaction action {};
    action.sa_sigaction = on_request;
    ::sigemptyset(&action.sa_mask);
    // Restarted calls, so that a test's system call does not fail for being looked at.
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    if (::sigaction(thread_stack_signal(), &action, nullptr) != 0) {
        g_installed.store(false);
    }
}

std::optional<CapturedStack> take_stack_of_thread(pthread_t thread,
                                                  std::chrono::milliseconds patience) {
    if (!g_installed.load() || g_broken.load()) {
        return std::nullopt;
    }
    std::lock_guard asking(g_asking);
    const std::uint64_t generation = (++g_generation) << 2;
    g_target.store(thread, std::memory_order_release);
    g_request.store(generation | kPending, std::memory_order_release);
    // A thread that has ended, but is not yet joined, is refused (ESRCH).
    if (::pthread_kill(thread, thread_stack_signal()) != 0) {
        g_request.store(kIdle, std::memory_order_release);
        return std::nullopt;
    }
    const auto give_up = std::chrono::steady_clock::now() + patience;
    for (;;) {
        std::uint64_t request = g_request.load(std::memory_order_acquire);
        if (request == (generation | kDone)) {
            CapturedStack stack = g_area;
            g_request.store(kIdle, std::memory_order_release);
            return stack;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= give_up && request == (generation | kPending) &&
            g_request.compare_exchange_strong(request, kIdle, std::memory_order_acq_rel)) {
            return std::nullopt;  // it never reached the thread, and now never will
        }
        if (now >= give_up + kWritePatience) {
            // A handler claimed the request and never finished (its thread stopped by a
            // debugger, say): the area may still be written, so no request uses it again.
            g_broken.store(true);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

std::string stack_of_thread(pthread_t thread, std::chrono::milliseconds patience) {
    const std::optional<CapturedStack> stack = take_stack_of_thread(thread, patience);
    return stack ? stack_text(*stack) : std::string();
}

}  // namespace runner
