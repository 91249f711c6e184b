// Paths a test makes that must not outlive the process that runs it. Tests run in a worker
// process; should it die while a test holds such a path (a crash), the process that started it
// removes the path, with everything in it, once the worker is gone. A test run in the runner's
// own process (--force-run-in-process) records nothing: its exit cleanups do that work.
#pragma once

#include <string_view>

namespace runner {

// Records `path` (an absolute path) for the calling test's thread. A thread that is no test's,
// a path longer than the room kept for it, or one too many is not recorded; returns whether it was.
bool remove_if_the_test_crashes(std::string_view path) noexcept;
// Drops it again: the test removed the path, or moved it elsewhere, itself. From any thread.
void forget_if_the_test_crashes(std::string_view path) noexcept;
// Records `path` beside `recorded` for the test that holds `recorded`, from any thread (one that
// removes the test's paths on its way out, say): for a path about to be moved to `path` before it
// is removed. Nothing when `recorded` is not recorded.
void also_remove_if_the_test_crashes(std::string_view recorded, std::string_view path) noexcept;

// As remove_if_the_test_crashes, for a path the process holds for all of its tests (a file that
// lists what they made, say), from any thread. False when the tests run in the runner's own
// process, or no room is left.
bool remove_if_this_process_dies(std::string_view path) noexcept;
void forget_if_this_process_dies(std::string_view path) noexcept;

}  // namespace runner
