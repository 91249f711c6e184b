// The stream buffer keeps no put area, so every write reaches overflow() or xsputn() and is routed
// by the thread that makes it; the real stream buffers underneath are the library's unbuffered,
// thread-safe ones that forward to stdio.
#include "capture/capture.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <streambuf>

#include "base/console.h"
#include "base/write_fully.h"
#include "runner/stop_note.h"

namespace runner {
namespace {

// A plain pointer: a thread_local with a destructor would cost every test thread an exit handler.
thread_local CaptureBuffer* t_capture = nullptr;

class ThreadRoutingBuffer final : public std::streambuf {
  public:
    explicit ThreadRoutingBuffer(std::streambuf* real) : real_(real) {}
    std::streambuf* real() const { return real_; }

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }

    std::streamsize xsputn(const char* text, std::streamsize count) override {
        if (CaptureBuffer* buffer = t_capture) {
            buffer->append(std::string_view(text, static_cast<std::size_t>(count)));
            return count;
        }
        std::lock_guard lock(console_mutex());
        return real_->sputn(text, count);
    }

    int sync() override {
        if (t_capture) {
            return 0;
        }
        std::lock_guard lock(console_mutex());
        return real_->pubsync();
    }

  private:
    std::streambuf* real_;
};

// Installed stream buffers are never destroyed: a thread abandoned by a fail-fast run may still be
// writing through one when the process ends.
ThreadRoutingBuffer* g_out = nullptr;
ThreadRoutingBuffer* g_err = nullptr;
ThreadRoutingBuffer* g_log = nullptr;
std::terminate_handler g_previous_terminate = nullptr;
std::mutex g_install_mutex;
bool g_installed = false;
bool g_dump_on_terminate = true;

[[noreturn]] void on_terminate() {
    if (CaptureBuffer* buffer = t_capture; buffer != nullptr && g_dump_on_terminate) {
        buffer->dump_to_stdout();
    }
    if (g_previous_terminate != nullptr) {
        g_previous_terminate();
    }
    std::abort();
}

void route(std::ostream& stream, ThreadRoutingBuffer*& slot) {
    if (slot == nullptr) {
        slot = new ThreadRoutingBuffer(stream.rdbuf());
    }
    stream.rdbuf(slot);
}

void unroute(std::ostream& stream, ThreadRoutingBuffer* slot) {
    if (slot != nullptr && stream.rdbuf() == slot) {
        stream.rdbuf(slot->real());
    }
}

}  // namespace

void CaptureBuffer::append(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    bytes_.append(bytes);
    if (mirror_ != nullptr) {
        mirror_(mirror_context_, bytes);
    }
}

std::string CaptureBuffer::take() {
    std::lock_guard lock(mutex_);
    return std::move(bytes_) + stop_report_;
}

std::string CaptureBuffer::copy_as_stopped() {
    std::lock_guard lock(mutex_);
    return (stop_note_ ? bytes_ + stop_note_() : bytes_) + stop_report_;
}

void CaptureBuffer::set_stop_report(std::string report) {
    std::lock_guard lock(mutex_);
    if (stop_report_.empty()) {
        stop_report_ = std::move(report);
    }
}

bool CaptureBuffer::has_stop_report() {
    std::lock_guard lock(mutex_);
    return !stop_report_.empty();
}

void CaptureBuffer::set_stop_note(std::function<std::string()> note) {
    std::lock_guard lock(mutex_);
    stop_note_ = std::move(note);
}

void CaptureBuffer::set_mirror(void (*mirror)(void*, std::string_view), void* context) {
    std::lock_guard lock(mutex_);
    mirror_ = mirror;
    mirror_context_ = context;
}

void CaptureBuffer::dump_to_stdout() {
    // Hold every lock a writer of standard output or standard error could take, so nothing lands
    // in the middle of the saved output.
    std::lock_guard console(console_mutex());
    flockfile(stdout);
    flockfile(stderr);
    std::fflush(stdout);
    {
        std::lock_guard lock(mutex_);
        // An error is let go: nothing more can be done on the way down.
        (void)write_fully(STDOUT_FILENO, bytes_);
    }
    funlockfile(stderr);
    funlockfile(stdout);
}

void install_capture(bool dump_on_terminate) {
    std::lock_guard lock(g_install_mutex);
    if (g_installed) {
        return;
    }
    g_dump_on_terminate = dump_on_terminate;
    std::cout.flush();
    route(std::cout, g_out);
    route(std::cerr, g_err);
    route(std::clog, g_log);
    g_previous_terminate = std::set_terminate(on_terminate);
    g_installed = true;
}

void uninstall_capture() {
    std::lock_guard lock(g_install_mutex);
    if (!g_installed) {
        return;
    }
    std::set_terminate(g_previous_terminate);
    unroute(std::cout, g_out);
    unroute(std::cerr, g_err);
    unroute(std::clog, g_log);
    g_installed = false;
}

void begin_capture(CaptureBuffer* buffer) {
    t_capture = buffer;
}

void end_capture() {
    if (t_capture != nullptr) {
        t_capture->set_stop_note(nullptr);
    }
    t_capture = nullptr;
}

CaptureBuffer* thread_capture() {
    return t_capture;
}

void set_stop_note(std::function<std::string()> note) {
    if (CaptureBuffer* buffer = t_capture) {
        buffer->set_stop_note(std::move(note));
    }
}

void clear_stop_note() {
    set_stop_note(nullptr);
}

void write_to_thread_stderr(std::string_view text) {
    if (CaptureBuffer* buffer = t_capture) {
        buffer->append(text);
        return;
    }
    try {
        write_all(STDERR_FILENO, text);
    } catch (const std::system_error&) {
        // A failure report that cannot reach standard error has nowhere else to go.
    }
}

}  // namespace runner
