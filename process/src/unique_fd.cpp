// Closing is the one call here that is not checked: the descriptor is gone after close() even
// when it reports an error (EINTR included), so there is nothing left to retry or undo.
#include "process/unique_fd.h"

#include <unistd.h>

namespace process {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace process
