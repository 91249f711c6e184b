// Work that must be undone however the test process ends: on a normal return from test_main, on
// every early end (a failed run with tests still running, an output error, a command-line
// error), and when an interrupt, termination or hang-up signal ends the run. The runner knows
// nothing of what a test program makes outside the process (temporary directories, child
// processes); the program registers here what removes it.
#pragma once

namespace runner {

// Registers `cleanup` to run once, on the way out of the process, before the process ends and
// before the premature-exit marker is removed. Cleanups run in the order they were added, on
// whichever thread ends the process, possibly while test threads are still running; each must be
// safe to call then. Register them before calling test_main.
void add_exit_cleanup(void (*cleanup)());

}  // namespace runner
