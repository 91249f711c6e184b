// A test that may be stopped in the middle of something it has started (a child process it waits
// for, say) can leave a note for that case: if the runner gives the test up while the note is
// set (its time ran out and it did not return, or the run was interrupted), the note's text is
// added to the test's output in its report. The note is called on the runner's main thread, at
// the moment the test is stopped, so it must hold copies of what it needs, and return quickly.
// Only a test whose output is captured keeps its note.
#pragma once

#include <functional>
#include <string>

namespace runner {

// Sets or replaces the calling test's note.
void set_stop_note(std::function<std::string()> note);
// Drops it: whatever it spoke of has ended.
void clear_stop_note();

// For a test about to kill a child of its own that passed its own deadline: adds to the calling
// test's output what the test's processes are doing right now, the same block as the runner
// adds when it stops a test out of time, and only once per test (the first one stays, the
// runner's own included). Call it before the kill, from the test's thread.
void note_test_processes();

}  // namespace runner
