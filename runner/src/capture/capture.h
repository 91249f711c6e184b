// Per-thread capture of what a test writes to std::cout, std::cerr and std::clog. While capture is
// installed, those streams write into the current thread's capture buffer when the thread has one
// and to the real streams otherwise. Output written below the C++ streams (printf, a child
// process's inherited descriptors) is not captured.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace runner {

// One test's captured bytes. Shared between the test's thread, the terminate hook and the runner's
// main thread, which copies what a test wrote so far when it gives the test up; hence the lock.
// It lives in the test's job, so a test that writes nothing costs no allocation.
class CaptureBuffer {
  public:
    void append(std::string_view bytes);
    // The bytes captured, then the stop report when there is one.
    std::string take();
    // A copy of the bytes captured so far, for a test that is given up on while it still runs,
    // with the test's stop note (runner/stop_note.h) when one is set, then the stop report.
    std::string copy_as_stopped();
    // What the runner found as it stopped the test, kept apart so that it ends the output
    // instead of landing in the middle of whatever the test was writing. The first one stays.
    void set_stop_report(std::string report);
    bool has_stop_report();
    // The test's thread sets and clears it; the main thread calls it, under the lock, only in
    // copy_as_stopped().
    void set_stop_note(std::function<std::string()> note);
    // Writes the bytes captured so far to standard output (used by the terminate hook).
    void dump_to_stdout();
    // A second place every appended byte goes, set before the test starts: where its output
    // outlives the process (worker/worker_slots.h).
    void set_mirror(void (*mirror)(void* context, std::string_view bytes), void* context);

  private:
    std::mutex mutex_;
    std::string bytes_;
    std::function<std::string()> stop_note_;
    void (*mirror_)(void*, std::string_view) = nullptr;
    void* mirror_context_ = nullptr;
    std::string stop_report_;
};

// Routes the standard C++ streams through the capture, and installs the terminate hook that saves a
// dying test's output to standard output (unless `dump_on_terminate` is false: a worker's tests
// have their output saved by the process that reports them). Both are undone by
// uninstall_capture().
void install_capture(bool dump_on_terminate = true);
void uninstall_capture();

// Starts or ends capturing on the calling thread. The buffer must outlive the capture.
void begin_capture(CaptureBuffer* buffer);
void end_capture();
// The calling thread's buffer; none when it is not capturing.
CaptureBuffer* thread_capture();

// Writes to the calling thread's capture when it has one, else straight to standard error.
void write_to_thread_stderr(std::string_view text);

}  // namespace runner
