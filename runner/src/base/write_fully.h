// The one loop that writes a whole text to a file descriptor: a write interrupted by a signal is
// repeated and a short write goes on with the rest. Callers decide what an error means: report it,
// throw it, or let it go when nothing more can be done.
#pragma once

#include <string_view>

namespace runner {

// Returns 0 once every byte is written, else the errno of the write that failed (EIO for a write
// that wrote nothing without saying why). Takes no lock.
int write_fully(int fd, std::string_view text);

}  // namespace runner
