// See console.h.
#include "console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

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
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category());
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

}  // namespace runner
