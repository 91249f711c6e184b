// Every path is looked at with lstat before it is opened, so a device is never opened at all, and
// every open is O_NONBLOCK and O_NOFOLLOW and checked with fstat after, so a FIFO or a link put in
// place between the look and the open is refused instead of waited on or followed.
#include "launcher/launcher_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

namespace runner {
namespace {

// The most links one lookup follows, as the kernel counts them.
constexpr int kMaxLinks = 40;

class NotRegularFileCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "launcher file"; }
    std::string message(int) const override { return "not a regular file"; }
};

const std::error_category& not_regular_file() {
    static const NotRegularFileCategory category;
    return category;
}

// The error of a path that reaches one of this process's own standard streams; the value is the
// stream's descriptor.
class OwnStreamCategory final : public std::error_category {
  public:
    const char* name() const noexcept override { return "launcher file"; }
    std::string message(int fd) const override {
        return fd == STDERR_FILENO ? "it is this run's standard error"
                                   : "it is this run's standard output";
    }
};

const std::error_category& own_stream() {
    static const OwnStreamCategory category;
    return category;
}

std::string kind_of(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFDIR:
            return "a directory";
        case S_IFSOCK:
            return "a socket";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "of an unknown kind";
    }
}

[[noreturn]] void throw_errno(int cause, const std::string& what) {
    throw std::system_error(cause, std::generic_category(), what);
}

[[noreturn]] void throw_not_regular(const std::string& what, mode_t mode) {
    throw std::system_error(std::error_code(1, not_regular_file()), what + " is " + kind_of(mode));
}

std::string read_link(const std::string& path, const std::string& what) {
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) {
            throw_errno(errno, what);
        }
        if (static_cast<std::size_t>(length) < buffer.size()) {
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        }
        buffer.resize(buffer.size() * 2);
    }
}

// "dir/" of "dir/name", "" of "name".
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Following links by hand must not lose the kernel's guard against links planted in a shared
// directory such as /tmp: a link in a sticky, world-writable directory is followed only when its
// owner is this process's user or the directory's owner, as open does for any program (unless the
// system has turned that guard off; it is kept here regardless).
bool may_follow(const std::string& link, const struct stat& link_status) {
    if (link_status.st_uid == ::geteuid()) {
        return true;
    }
    const std::string directory = directory_of(link);
    struct stat status {};
    if (::stat(directory.empty() ? "." : directory.c_str(), &status) != 0) {
        return false;
    }
    const bool shared = (status.st_mode & S_ISVTX) != 0 && (status.st_mode & S_IWOTH) != 0;
    return !shared || status.st_uid == link_status.st_uid;
}

// Opens the file for writing, never waiting and never following a link; `flags` adds O_CREAT or
// O_CREAT | O_EXCL. Returns -1 with errno EEXIST only for O_EXCL and a file already there.
int open_regular(const LauncherFile& file, int flags) {
    const std::string what = file.describe();
    check_regular_or_absent(what, file.resolved);
    const int fd = ::open(file.resolved.c_str(),
                          O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | flags, 0666);
    if (fd < 0) {
        const int cause = errno;
        if (cause == EEXIST && (flags & O_EXCL) != 0) {
            return -1;
        }
        // ENXIO (a FIFO with no reader), EISDIR, ELOOP: say what is there, not the errno's words.
        check_regular_or_absent(what, file.resolved);
        throw_errno(cause, what + " cannot be written");
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        const int cause = errno;
        ::close(fd);
        throw_errno(cause, what + " cannot be written");
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        throw_not_regular(what, status.st_mode);
    }
    return fd;
}

}  // namespace

std::string LauncherFile::describe() const {
    std::string text = setting + " " + path;
    if (resolved != path) {
        text += " (a link to " + resolved + ")";
    }
    return text;
}

LauncherFile find_launcher_file(std::string_view setting, const std::string& path) {
    LauncherFile file{std::string(setting), path, path};
    const std::string what = file.setting + " " + path + " cannot be written";
    for (int links = 0; links <= kMaxLinks; ++links) {
        struct stat status {};
        if (::lstat(file.resolved.c_str(), &status) != 0) {
            if (errno == ENOENT) {
                return file;
            }
            throw_errno(errno, what);
        }
        if (!S_ISLNK(status.st_mode)) {
            return file;
        }
        if (!may_follow(file.resolved, status)) {
            throw_errno(EACCES, what + " (the link " + file.resolved +
                                    " is another user's, in a shared directory)");
        }
        std::string target = read_link(file.resolved, what);
        if (target.empty() || target.front() != '/') {
            target = directory_of(file.resolved) + target;
        }
        file.resolved = std::move(target);
    }
    throw_errno(ELOOP, what);
}

void touch_launcher_file(const LauncherFile& file) {
    const int fd = open_regular(file, O_CREAT);
    const int touched = ::futimens(fd, nullptr);
    const int cause = errno;
    ::close(fd);
    if (touched != 0) {
        throw_errno(cause, file.describe() + " cannot be touched");
    }
}

bool create_launcher_file(const LauncherFile& file) {
    const int fd = open_regular(file, O_CREAT | O_EXCL);
    if (fd < 0) {
        check_regular_or_absent(file.describe(), file.resolved);
        return false;
    }
    ::close(fd);
    return true;
}

void check_launcher_file_replaceable(const LauncherFile& file) {
    const std::string what = file.describe();
    check_regular_or_absent(what, file.resolved);
    const TemporaryFile probe = [&] {
        try {
            return create_temporary_beside(file.resolved);
        } catch (const std::system_error& error) {
            throw std::system_error(error.code(),
                                    what + " cannot be written (no file can be made beside it)");
        }
    }();
    ::close(probe.fd);
    ::unlink(probe.path.c_str());
}

void check_not_own_stream(const LauncherFile& file) {
    // The file itself, whatever name reaches it: a link, /proc/self/fd/1 or another hard link.
    struct stat target {};
    if (::stat(file.resolved.c_str(), &target) != 0) {
        return;  // nothing there yet, so no stream of ours
    }
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        struct stat stream {};
        if (::fstat(fd, &stream) == 0 && stream.st_dev == target.st_dev &&
            stream.st_ino == target.st_ino) {
            throw std::system_error(std::error_code(fd, own_stream()),
                                    file.describe() + " cannot be written");
        }
    }
}

void check_regular_or_absent(const std::string& what, const std::string& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            return;
        }
        throw_errno(errno, what + " cannot be written");
    }
    if (!S_ISREG(status.st_mode)) {
        throw_not_regular(what, status.st_mode);
    }
}

TemporaryFile create_temporary_beside(const std::string& path) {
    const std::string directory = directory_of(path);
    const std::string name = directory + "." + path.substr(directory.size()) + ".XXXXXX";
    std::vector<char> temporary(name.begin(), name.end());
    temporary.push_back('\0');
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        throw_errno(errno, "cannot create a temporary file for " + path);
    }
    return TemporaryFile{fd, std::string(temporary.data())};
}

}  // namespace runner
