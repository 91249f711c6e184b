// The process's console streams at the file-descriptor level. Everything the runner itself writes
// to standard output or standard error goes through write_all(), under console_mutex(), so that a
// report line, a test's uncaptured output and the bytes saved by the terminate hook never
// interleave inside one write.
#pragma once

#include <mutex>
#include <string_view>

namespace runner {

// Recursive, because the terminate hook may run on a thread that already holds it.
std::recursive_mutex& console_mutex();

// Writes all of `text` to `fd`, retrying after signals and short writes. Throws std::system_error
// carrying errno (its what() is just the system's description of the error).
void write_all(int fd, std::string_view text);

}  // namespace runner
