// How this process ends: the one place that decides it, so that an ending signal (any signal
// whose default action ends the process and that does not report a crash of its own: SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGALRM, SIGXCPU, SIGUSR1, ...) and the main thread's own end can never
// both happen, or half of each: whichever commits first ends the process, and the other waits for
// that. A signal that arrives before the main thread commits always wins, so the process then dies
// of that signal, after the exit cleanups.
//
// While a program is busy with work that should finish in good order (a test run writing its
// reports), it can take the signal over: the signal's thread wakes it and waits, within a
// patience, until it hands the end back.
#pragma once

#include <chrono>
#include <functional>

namespace process {

// To be called first, while the process still has one thread: blocks the ending signals (each
// unless it was ignored from the start, as under nohup) in every thread to come and takes them on
// a thread of its own. Throws std::system_error naming the call that failed.
void take_ending_signals();

// For a process that leaves its ending signals to another (a worker whose runner acts on them):
// blocks them in the calling thread and every thread it starts from now on. Programs it starts
// get an empty mask of their own.
void block_ending_signals();

// Registers `cleanup` to run once on the way out, however the process ends: in the order added,
// on whichever thread ends the process, possibly while other threads still run.
void add_exit_cleanup(void (*cleanup)());

// From now until take_back_ending_signals(), an ending signal does not end the process at once:
// `wake` is called on the signal's thread, which then waits at most `patience` for the end to be
// handed back, calling `nudge` (when given) every few tens of milliseconds meanwhile, so that the
// owner can interrupt a system call that blocks it. A second ending signal calls `wake` again and
// makes ending_hurried() true, telling the owner to wait for nothing more; a third ends the
// process without waiting.
void hand_ending_signals_to(std::function<void()> wake, std::chrono::nanoseconds patience,
                            std::function<void()> nudge = nullptr);

// The ending signal taken so far; 0 for none.
int ending_signal();
bool ending_hurried();

// Ends the handover. If a signal was taken meanwhile, this does not return: the process ends by
// that signal, after the exit cleanups.
void take_back_ending_signals();

// Runs the exit cleanups and commits the process to ending on its own: once this returns, a
// signal no longer changes how it ends. If an ending signal got there first, this waits for it to
// end the process instead and never returns.
void commit_normal_end();

// Flushes the standard streams and ends the process at once with `status`, without running static
// destructors or atexit handlers, which could race threads that still run. Call
// commit_normal_end() first.
[[noreturn]] void quick_exit(int status);

}  // namespace process
