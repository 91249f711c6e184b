// The one place that decides how the test process ends, so that a signal and the main thread's
// own end can never both happen, or half of each: whichever commits first ends the process, and
// the other waits for that. A signal that arrives before the main thread commits always wins, so
// the process then dies of that signal, after the exit cleanups, with the premature-exit marker
// left in place for the launcher.
#pragma once

#include <chrono>
#include <functional>

namespace runner {

// To be called first in test_main, while the process still has one thread: blocks SIGINT,
// SIGTERM and SIGHUP (each unless it was ignored from the start, as under nohup) in every thread
// to come and takes them on a thread of its own. A failure is a one-line error and status 101.
void take_ending_signals();

// Runs the exit cleanups and commits to ending with `status`; then removes the premature-exit
// marker, flushes the standard streams and ends the process at once (std::quick_exit), without
// waiting for test threads or running static destructors under them. If an ending signal got
// there first, this waits for it to end the process instead.
[[noreturn]] void end_process_now(int status);

// While a run is under way an ending signal does not end the process at once: it is handed to
// the run, which stops its tests, writes its reports and hands the end back with
// take_back_ending_signals(). `wake` is called on the signal's thread to tell the run, which then
// finds the signal with ending_signal(). The signal's thread waits for the reports at most
// `patience`. A second ending signal calls `wake` again, and ending_hurried() then tells the run
// to wait for its running tests no longer; a third ends the process without the reports.
void hand_ending_signals_to_run(std::function<void()> wake, std::chrono::nanoseconds patience);

// The ending signal taken so far; 0 for none.
int ending_signal();
bool ending_hurried();

// Ends the handover once the run has written its reports. If a signal was taken meanwhile, this
// does not return: the process ends by that signal, after the exit cleanups, with the
// premature-exit marker left in place.
void take_back_ending_signals();

// As end_process_now, but returns after removing the marker, for an end that lets the process
// run its static destructors (no test thread is left running). The process is committed: a
// signal from now on no longer changes how it ends.
void commit_normal_end();

}  // namespace runner
