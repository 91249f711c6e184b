// A short write or EINTR is retried; a write that makes no progress is an error rather than a
// spin.
#include "base/write_fully.h"

#include <unistd.h>

#include <cerrno>

namespace runner {

int write_fully(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written > 0) {
            text.remove_prefix(static_cast<std::size_t>(written));
        } else if (written == 0) {
            // Nothing written and no error: retrying could spin for ever.
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

}  // namespace runner
