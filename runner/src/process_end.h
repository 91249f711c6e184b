// The one place that decides how the test process ends, so that a signal and the main thread's
// own end can never both happen, or half of each: whichever commits first ends the process, and
// the other waits for that. A signal that arrives before the main thread commits always wins, so
// the process then dies of that signal, after the exit cleanups, with the premature-exit marker
// left in place for the launcher.
#pragma once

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

// Once an ending signal has been taken, the cleanups it runs kill the tests' children and take
// their homes away, so what the tests report from then on is the end, not the tests: the main
// thread calls this before it reports anything, and waits there for the signal to end the process.
void wait_if_ending_by_signal();

// As end_process_now, but returns after removing the marker, for an end that lets the process
// run its static destructors (no test thread is left running). The process is committed: a
// signal from now on no longer changes how it ends.
void commit_normal_end();

}  // namespace runner
