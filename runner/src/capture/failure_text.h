// The failure report the runner writes when a test (or the runner's own main thread) fails:
//
//   <empty line>
//   thread '<name>' (<os thread id>) failed at <file>:<line>:<col>:
//   <message>
//
// followed, on the first report of the process only, by a hint on how to see the call stack; with
// TEST_BACKTRACE set (and not "0") the call stack of the failure is printed instead.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace runner {

// The name failure reports give the calling thread: the test it runs, "main" for the process's
// main thread, "<unnamed>" for any other thread. `name` must outlive its use on the thread.
void set_thread_display_name(const std::string* name);

std::string format_location(std::string_view file, unsigned line, unsigned column);
std::string format_location(const std::source_location& where);

// The whole report text. Marks the hint as given: only the first call in the process carries it.
// `use_remembered_stack` prints the stack saved by the last Failure raised on this thread instead
// of the current one.
std::string failure_report(std::string_view message, std::string_view location,
                           bool use_remembered_stack);

// Writes the report into the calling thread's capture, or to standard error without one.
void report_failure(std::string_view message, std::string_view location, bool use_remembered_stack);

// Whether reports print the call stack (the TEST_BACKTRACE setting); set once, before any test
// runs.
void enable_backtraces(bool on);

// Called when a Failure is made: saves the call stack when backtraces are on.
void remember_failure_stack();

}  // namespace runner
