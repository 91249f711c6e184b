// Report writes and a test's own uncaptured writes share one lock, so that lines never interleave.
#include "base/console.h"

#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "base/write_fully.h"

namespace runner {

std::recursive_mutex& console_mutex() {
    // Never destroyed: threads abandoned by a fail-fast run may still write while the process ends.
    static auto* mutex = new std::recursive_mutex;
    return *mutex;
}

void write_all(int fd, std::string_view text) {
    std::lock_guard lock(console_mutex());
    if (fd == STDOUT_FILENO) {
        // Whatever tests wrote through stdio (or the C++ streams on top of it) without capture
        // comes before the report text that follows it.
        std::fflush(stdout);
    }
    if (const int error = write_fully(fd, text); error != 0) {
        throw std::system_error(error, std::generic_category());
    }
}

}  // namespace runner
