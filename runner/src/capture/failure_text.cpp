// The call stack is taken and named by stack/: functions with their file:line where there is
// debug information, symbol names otherwise.
#include "capture/failure_text.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "capture/capture.h"
#include "stack/captured_stack.h"
#include "stack/stack_text.h"

namespace runner {
namespace {

thread_local const std::string* t_display_name = nullptr;
// The stack of the last Failure made on this thread; kept in a thread's own storage, as the
// failure is reported on the thread that raised it.
thread_local CapturedStack t_failure_stack;
std::atomic<bool> g_hint_given{false};

std::atomic<bool> g_backtraces{false};

bool backtrace_enabled() {
    return g_backtraces.load(std::memory_order_relaxed);
}

long os_thread_id() {
    return static_cast<long>(::syscall(SYS_gettid));
}

std::string thread_name() {
    if (t_display_name != nullptr) {
        return *t_display_name;
    }
    if (os_thread_id() == static_cast<long>(::getpid())) {
        return "main";
    }
    return "<unnamed>";
}

std::string stack_section(const CapturedStack& stack) {
    return "stack backtrace:\n" + stack_text(stack);
}

}  // namespace

void set_thread_display_name(const std::string* name) {
    t_display_name = name;
}

std::string format_location(std::string_view file, unsigned line, unsigned column) {
    return std::string(file) + ":" + std::to_string(line) + ":" + std::to_string(column);
}

std::string format_location(const std::source_location& where) {
    return format_location(where.file_name(), where.line(), where.column());
}

std::string failure_report(std::string_view message, std::string_view location,
                           bool use_remembered_stack) {
    std::string text = "\nthread '" + thread_name() + "' (" + std::to_string(os_thread_id()) +
                       ") failed at " + std::string(location) + ":\n";
    text += message;
    text += "\n";
    if (backtrace_enabled()) {
        if (use_remembered_stack && t_failure_stack.count != 0) {
            text += stack_section(t_failure_stack);
        } else {
            CapturedStack here;
            capture_stack(here, 1);  // from the caller of this function on
            text += stack_section(here);
        }
    } else if (!g_hint_given.exchange(true)) {
        text += "note: run with `TEST_BACKTRACE=1` environment variable to display a backtrace\n";
    }
    return text;
}

void report_failure(std::string_view message, std::string_view location,
                    bool use_remembered_stack) {
    write_to_thread_stderr(failure_report(message, location, use_remembered_stack));
}

void enable_backtraces(bool on) {
    g_backtraces.store(on, std::memory_order_relaxed);
}

void remember_failure_stack() {
    if (backtrace_enabled()) {
        // Neither this function nor the Failure being made: from where it was raised on.
        capture_stack(t_failure_stack, 2);
    }
}

}  // namespace runner
