// Opening a perch and handling its markers and lock.
#include "perch.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

#include "agent_info.h"
#include "failure.h"

namespace zib {

namespace {

constexpr auto kLockPatience = std::chrono::seconds(15);

int open_marker(int perch_fd, const char* name, int extra_flags) {
    return ::openat(perch_fd, name,
                    O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | extra_flags, 0644);
}

}  // namespace

std::optional<Perch> Perch::open(const Zibery& zibery, const std::string& agent) {
    const std::string path = zibery.child_path(agent);
    UniqueFd fd(open_directory_at(zibery.fd.get(), agent));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        if (errno == ELOOP || errno == ENOTDIR) {
            throw_failure("perch " + path + " is not a directory (a symbolic link is refused)");
        }
        throw_system_error("cannot open perch " + path, errno);
    }
    return Perch(path, std::move(fd));
}

std::string Perch::resolved_path() const {
    // The kernel names the directory behind the descriptor by its path without links, so the
    // perch that is used is the one that was opened, whatever its parents point to.
    const std::string link = "/proc/self/fd/" + std::to_string(fd_.get());
    std::string target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length > 0 && static_cast<std::size_t>(length) < target.size() && target[0] == '/') {
        target.resize(static_cast<std::size_t>(length));
        return target;
    }
    // No /proc: resolve the name instead.
    char* resolved = ::realpath(path_.c_str(), nullptr);
    if (resolved == nullptr) {
        throw_system_error("cannot resolve perch " + path_, errno);
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

bool Perch::is_registered() const {
    struct stat info {};
    return ::fstatat(fd_.get(), kAgentInfoFile, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

long long Perch::entry_size(const char* name) const {
    struct stat info {};
    if (::fstatat(fd_.get(), name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return -1;
    }
    return static_cast<long long>(info.st_size);
}

void Perch::create_marker(const char* name) const {
    int fd = open_marker(fd_.get(), name, 0);
    if (fd < 0 && errno == ELOOP) {
        // The marker's place holds a symbolic link: remove the link itself (unlink never follows
        // it) and create the marker afresh, refusing anything that appears there meanwhile.
        if (::unlinkat(fd_.get(), name, 0) != 0 && errno != ENOENT) {
            throw_system_error("cannot replace the symbolic link " + file_path(name), errno);
        }
        fd = open_marker(fd_.get(), name, O_EXCL);
    }
    if (fd < 0 && errno == EACCES) {
        // Set already, by another user who lets no one else write it: it is set all the same.
        struct stat info {};
        if (::fstatat(fd_.get(), name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
            return;
        }
        errno = EACCES;
    }
    if (fd < 0) {
        throw_system_error("cannot create " + file_path(name), errno);
    }
    ::close(fd);
}

bool Perch::remove_marker(const char* name) const {
    if (::unlinkat(fd_.get(), name, 0) == 0) {
        return true;
    }
    if (errno == ENOENT) {
        return false;
    }
    throw_system_error("cannot remove " + file_path(name), errno);
}

void Perch::lock() const {
    const auto deadline = std::chrono::steady_clock::now() + kLockPatience;
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            throw_system_error("cannot lock perch " + path_, errno);
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw_failure("perch " + path_ + " is busy: another hook-check holds its lock");
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

void Perch::unlock() const {
    // Cannot fail on a descriptor that is open; closing the perch would release it anyway.
    (void)::flock(fd_.get(), LOCK_UN);
}

}  // namespace zib
