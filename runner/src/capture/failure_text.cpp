// The call stack comes from execinfo's backtrace() with demangled names;
// symbols of the main executable are visible because the runner links with -rdynamic.
#include "capture/failure_text.h"

#include <cxxabi.h>
#include <execinfo.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <vector>

#include "capture/capture.h"

namespace runner {
namespace {

constexpr int kMaxFrames = 128;

thread_local const std::string* t_display_name = nullptr;
thread_local std::vector<void*> t_failure_stack;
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

// "binary(mangled+0x1f) [0x...]" -> "demangled", or the raw line when it has no symbol.
std::string frame_text(const char* raw) {
    std::string line = raw;
    const auto open = line.find('(');
    const auto plus = line.find('+', open == std::string::npos ? 0 : open);
    if (open == std::string::npos || plus == std::string::npos || plus == open + 1) {
        return line;
    }
    const std::string mangled = line.substr(open + 1, plus - open - 1);
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status), &std::free);
    return status == 0 && demangled ? std::string(demangled.get()) : mangled;
}

std::string stack_text(const std::vector<void*>& frames) {
    std::string text = "stack backtrace:\n";
    std::unique_ptr<char*, decltype(&std::free)> symbols(
        ::backtrace_symbols(frames.data(), static_cast<int>(frames.size())), &std::free);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        text += "  " + std::to_string(i) + ": ";
        text += symbols ? frame_text(symbols.get()[i]) : "?";
        text += "\n";
    }
    return text;
}

std::vector<void*> current_stack() {
    std::vector<void*> frames(kMaxFrames);
    const int count = ::backtrace(frames.data(), kMaxFrames);
    frames.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    return frames;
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
        text += stack_text(use_remembered_stack && !t_failure_stack.empty() ? t_failure_stack
                                                                            : current_stack());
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
        t_failure_stack = current_stack();
    }
}

}  // namespace runner
