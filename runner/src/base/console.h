// The process's console streams at the file-descriptor level. Everything the runner itself writes
// to standard output or standard error goes through write_all(), under console_mutex(), so that a
// report line, a test's uncaptured output and the bytes saved by the terminate hook never
// interleave inside one write.
//
// A stream that nobody reads blocks its writer for as long as it stays full. Once the process is
// ending (an ending signal was taken), the wait is bounded: a write to standard output or error
// that makes no progress for kConsolePatience fails, so that what else must be written (the files)
// still is.
#pragma once

#include <chrono>
#include <mutex>
#include <string_view>

namespace runner {

// How long a write to standard output or error may make no progress once the console's waits are
// bounded.
inline constexpr std::chrono::milliseconds kConsolePatience{1000};

// Recursive, because the terminate hook may run on a thread that already holds it.
std::recursive_mutex& console_mutex();

// Writes all of `text` to `fd`, retrying after signals and short writes. Throws std::system_error
// carrying errno (its what() is just the system's description of the error), or, for a console
// stream that made no progress for kConsolePatience once waits are bounded, an error that says so.
void write_all(int fd, std::string_view text);

// From now on, writes to standard output and error wait at most kConsolePatience for progress.
// May be called from any thread, more than once.
void bound_console_waits();

// Interrupts a write to standard output or error that is blocked in the kernel, so that it looks
// at its bound again. Called again and again while waits are bounded: one call can come just
// before the write starts and find nothing to interrupt.
void interrupt_console_write();

}  // namespace runner
