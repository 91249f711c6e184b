// Removing the suite's temporary directories however the run ends. A test removes its own sandbox
// home when it returns or fails; this covers the ends where tests are still running when the
// process goes: an interrupt or a termination request, and the runner ending the process early
// (an output error, tests abandoned by fail-fast).
#pragma once

namespace hook_chain {

// To be called first thing in main, while the process has one thread. From then on:
// - SIGINT, SIGTERM and SIGHUP (each unless the process started with it ignored) are blocked in
//   every thread and taken by a thread of its own, which removes every live temporary directory
//   and then ends the process by that same signal, so the parent sees the usual status;
// - the runner's immediate end of the process (std::quick_exit) removes them first too.
// A failure to set this up is a one-line error on standard error and status 101.
void install_exit_cleanup();

}  // namespace hook_chain
