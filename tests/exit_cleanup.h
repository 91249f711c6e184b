// Undoing what the suite's tests made outside the process however the run ends: an interrupt, a
// termination or hang-up signal, the runner ending the process early (an output error, tests
// abandoned by fail-fast) or a normal end. A test removes its own sandbox home and reaps its own
// tool when it returns or fails; this covers the tests still running when the process goes, and
// whatever their tools started.
#pragma once

namespace hook_chain {

// To be called in main before the runner starts. Makes the suite the reaper of its orphaned
// descendants, so that a tool's descendant that left its process group is still found, and
// registers with the runner an exit cleanup that kills every child the tests started (with their
// descendants) and then removes every live temporary directory. A failure to set this up is a
// one-line error on standard error and status 101.
void install_exit_cleanup();

}  // namespace hook_chain
