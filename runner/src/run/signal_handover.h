// The hand-over of an ending signal to the run under way. The process layer takes the signals
// (process/process_end.h); while a run is going, it hands them to the run, which stops its tests
// and writes its reports before the process ends by the signal.
#pragma once

#include <chrono>
#include <functional>

#include "base/console.h"
#include "process/process_end.h"

namespace runner {

// From the run's start: `wake` tells the run of a signal; the signal's thread waits at most
// `patience` for the reports. From the signal on, a standard output or error that takes nothing
// holds the run up for a bounded time only (base/console.h), so that the files are still written:
// the signal's thread interrupts a write blocked on it while it waits.
inline void hand_ending_signals_to_run(std::function<void()> wake,
                                       std::chrono::nanoseconds patience) {
    process::hand_ending_signals_to(
        [wake = std::move(wake)] {
            bound_console_waits();
            wake();
        },
        patience, interrupt_console_write);
}

// The ending signal taken so far (0 for none), and whether a second one asked the run to wait for
// its running tests no longer.
inline int ending_signal() {
    return process::ending_signal();
}
inline bool ending_hurried() {
    return process::ending_hurried();
}

// Once every report is written. If a signal was taken meanwhile, this does not return: the
// process ends by that signal, after the exit cleanups, with the premature-exit marker in place.
inline void take_back_ending_signals() {
    process::take_back_ending_signals();
}

}  // namespace runner
