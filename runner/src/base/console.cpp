// Report writes and a test's own uncaptured writes share one lock, so that lines never interleave.
//
// A write blocked on a full pipe or a stopped terminal is interrupted by a signal sent to the
// writing thread, with a handler installed without SA_RESTART, so that write() returns EINTR (or
// a short count) instead of being restarted; the writer then decides whether to wait on. Setting
// O_NONBLOCK on the stream instead would change the open file description that the shell and
// every other process on the same terminal or pipe share, and leave it changed if this process
// is killed.
#include "base/console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "base/write_fully.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// Its default action is to ignore it, so a stray one does no harm, and nothing else here uses it.
constexpr int kInterruptSignal = SIGURG;

class StuckStreamCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "console"; }
    std::string message(int) const override {
        return "it took nothing for " +
               std::to_string(
                   std::chrono::duration_cast<std::chrono::seconds>(kConsolePatience).count()) +
               " s once the run was ending";
    }
};

const std::error_category& stuck_stream() {
    static const StuckStreamCategory category;
    return category;
}

struct ConsoleState {
    std::atomic<bool> bounded{false};
    std::atomic<Clock::rep> bounded_since{0};
    // The thread inside a console write(), if any: set and cleared under the mutex, so that the
    // thread cannot end while it is being signalled.
    std::mutex writer_mutex;
    bool writing = false;
    pthread_t writer{};
};

// Never destroyed: threads abandoned by a fail-fast run may still write while the process ends.
ConsoleState& console_state() {
    static auto* state = new ConsoleState;
    return *state;
}

extern "C" void on_interrupt_signal(int) {}

bool is_console(int fd) {
    return fd == STDOUT_FILENO || fd == STDERR_FILENO;
}

// One write(), during which interrupt_console_write() can reach this thread.
ssize_t interruptible_write(int fd, std::string_view text) {
    ConsoleState& state = console_state();
    {
        std::lock_guard lock(state.writer_mutex);
        state.writing = true;
        state.writer = ::pthread_self();
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int cause = errno;
    {
        std::lock_guard lock(state.writer_mutex);
        state.writing = false;
    }
    errno = cause;
    return written;
}

void write_console(int fd, std::string_view text) {
    ConsoleState& state = console_state();
    Clock::time_point progress = Clock::now();
    while (!text.empty()) {
        const ssize_t written = interruptible_write(fd, text);
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
            progress = Clock::now();
            continue;
        }
        if (written == 0) {
            throw std::system_error(EIO, std::generic_category());
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category());
        }
        if (state.bounded.load()) {
            // The bound counts from the end's start at the earliest: a write blocked long before
            // that had no reason to give up.
            const Clock::time_point since{Clock::duration(state.bounded_since.load())};
            if (Clock::now() - std::max(progress, since) >= kConsolePatience) {
                throw std::system_error(std::error_code(fd, stuck_stream()));
            }
        }
    }
}

}  // namespace

std::recursive_mutex& console_mutex() {
    // Never destroyed: threads abandoned by a fail-fast run may still write while the process ends.
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

void write_all(int fd, std::string_view text) {
    std::lock_guard lock(console_mutex());
    if (fd == STDOUT_FILENO) {
        // Whatever tests wrote through stdio (or the C++ streams on top of it) without capture
        // comes before the report text that follows it.
        std::fflush(stdout);
    }
    if (is_console(fd)) {
        write_console(fd, text);
        return;
    }
    if (const int error = write_fully(fd, text); error != 0) {
        throw std::system_error(error, std::generic_category());
    }
}

void bound_console_waits() {
    ConsoleState& state = console_state();
    if (state.bounded.load()) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the blocked write must come back
    ::sigaction(kInterruptSignal, &action, nullptr);
    state.bounded_since.store(Clock::now().time_since_epoch().count());
    state.bounded.store(true);
}

void interrupt_console_write() {
    ConsoleState& state = console_state();
    if (!state.bounded.load()) {
        return;
    }
    std::lock_guard lock(state.writer_mutex);
    if (state.writing) {
        ::pthread_kill(state.writer, kInterruptSignal);
    }
}

}  // namespace runner
