// Checked POSIX file operations relative to directory descriptors.
#include "file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>

namespace zib {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

int read_to_end(int fd, std::size_t cap, std::string& out) {
    out.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) {
            return 0;
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                // A non-blocking input that has nothing yet: wait for it rather than take the
                // silence for its end.
                pollfd poll_fd{fd, POLLIN, 0};
                ::poll(&poll_fd, 1, -1);
                continue;
            }
            return errno;
        }
        if (out.size() + static_cast<std::size_t>(n) > cap) {
            return EFBIG;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

int read_file_at(int dirfd, const std::string& name, std::size_t cap, std::string& out) {
    // O_NONBLOCK keeps a FIFO planted under the name from hanging the hook; fstat then refuses it.
    UniqueFd fd(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return errno;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return errno;
    }
    if (!S_ISREG(info.st_mode)) {
        return EINVAL;
    }
    return read_regular_file(fd.get(), static_cast<std::size_t>(info.st_size), cap, out);
}

int read_regular_file(int fd, std::size_t size, std::size_t cap, std::string& out) {
    if (size > cap) {
        return EFBIG;
    }
    // A read of a regular file comes back short only at the file's end, so a file read whole in
    // one call needs no second call to find its end: this runs for every perch in a scan.
    out.clear();
    std::size_t want = size + 1;
    for (;;) {
        want = std::min(want, cap + 1 - out.size());
        const std::size_t had = out.size();
        out.resize(had + want);
        const ssize_t n = ::read(fd, out.data() + had, want);
        if (n < 0) {
            out.resize(had);
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        out.resize(had + static_cast<std::size_t>(n));
        if (out.size() > cap) {
            return EFBIG;
        }
        if (static_cast<std::size_t>(n) < want) {
            return 0;
        }
        want = 65536;
    }
}

int write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd poll_fd{fd, POLLOUT, 0};
                ::poll(&poll_fd, 1, -1);
                continue;
            }
            return errno;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int replace_file_at(int dirfd, const std::string& name, std::string_view content) {
    std::random_device entropy;
    const std::string temporary =
        name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(entropy());
    UniqueFd fd(::openat(dirfd, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return errno;
    }
    int err = write_all(fd.get(), content);
    if (err == 0 && ::close(fd.release()) != 0) {
        err = errno;
    }
    if (err == 0 && ::renameat(dirfd, temporary.c_str(), dirfd, name.c_str()) != 0) {
        err = errno;
    }
    if (err != 0) {
        ::unlinkat(dirfd, temporary.c_str(), 0);
    }
    return err;
}

int open_directory_at(int dirfd, const std::string& name) {
    return ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace zib
