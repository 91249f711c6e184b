// Plain POSIX calls rather than iostreams, so that every failure keeps its errno for the message.
#include "file_ops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <system_error>
#include <utility>

#include "runner/assertions.h"
#include "runner/utf8.h"
#include "temp_dir_registry.h"

namespace hook_chain {
namespace {

// The error number comes in as an argument, so the string building here cannot change it before
// strerror() reads it.
[[noreturn]] void fail_on(std::string_view what, const std::filesystem::path& path, int error) {
    runner::fail(std::string(what) + " " + path.string() + ": " + std::strerror(error));
}

// Closes on every way out; a failing close() of a written file is reported by write_file itself.
class FileCloser {
  public:
    explicit FileCloser(int fd) : fd_(fd) {}
    // Two copies would close the same descriptor twice.
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;
    ~FileCloser() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    // Hands the descriptor over and leaves -1 behind, which the destructor skips.
    int release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// Returns a view into `name`, so it lives no longer than the name does. "archive.tar.msg" gives
// "msg"; "msg", ".msg" and "trailing." give an empty view.
std::string_view extension_of(std::string_view name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return name.substr(dot + 1);
}

}  // namespace

void create_dirs(const std::filesystem::path& dir) {
    // Goes through the registry, which makes nothing once it is closed; the error comes back as
    // the result, not in errno.
    const int error = live_temp_dirs().create_directories(dir);
    if (error == ECANCELED) {
        runner::fail("failed to create directory " + dir.string() + ": the test process is ending");
    }
    if (error != 0) {
        runner::fail("failed to create directory " + dir.string() + ": " + std::strerror(error));
    }
}

void write_file(const std::filesystem::path& file, std::string_view bytes) {
    // O_CLOEXEC keeps a program started meanwhile by another thread from holding this file open.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        fail_on("failed to write", file, errno);
    }
    FileCloser closer(fd);
    // write() may take only part of the bytes: if 4 of 10 go out, the next round sends the other
    // 6. Empty `bytes` skip the loop, and the truncating open() alone empties the file.
    while (!bytes.empty()) {
        ssize_t written = write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_on("failed to write", file, errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Released before the result is known, so the closer does not close the number again if
    // close() fails; another thread may already have reused it.
    if (close(closer.release()) != 0) {
        fail_on("failed to write", file, errno);
    }
}

bool path_exists(const std::filesystem::path& path) {
    struct stat metadata;
    // Every failure of stat() reads as false, a directory that may not be searched as well as a
    // missing entry.
    return stat(path.c_str(), &metadata) == 0;
}

std::string read_utf8_file(const std::filesystem::path& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail_on("failed to read", file, errno);
    }
    FileCloser closer(fd);
    std::string text;
    std::array<char, 16384> buffer;
    for (;;) {
        ssize_t count = read(fd, buffer.data(), buffer.size());
        if (count == 0) {
            break;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail_on("failed to read", file, errno);
        }
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
    // Checked once over the whole text, since a character of several bytes can be split between
    // two reads.
    if (!runner::is_valid_utf8(text)) {
        runner::fail("failed to read " + file.string() + ": stream did not contain valid UTF-8");
    }
    return text;
}

std::size_t count_entries_with_extension(const std::filesystem::path& dir,
                                         std::string_view extension) {
    DIR* stream = opendir(dir.c_str());
    if (stream == nullptr) {
        fail_on("failed to list", dir, errno);
    }
    std::size_t count = 0;
    for (;;) {
        // readdir() returns null both at the end and on an error; only errno tells them apart, so
        // it is cleared before each call.
        errno = 0;
        const dirent* entry = readdir(stream);
        if (entry == nullptr) {
            // Saved first because closedir() may change errno. Both the failure and the normal
            // return pass through here, so the stream is closed either way.
            int error = errno;
            closedir(stream);
            if (error != 0) {
                fail_on("failed to list", dir, error);
            }
            return count;
        }
        std::string_view name(entry->d_name);
        // Both dot names have an empty extension, so a search for an empty `extension` would count
        // them if they were not skipped by name.
        if (name != "." && name != ".." && extension_of(name) == extension) {
            ++count;
        }
    }
}

}  // namespace hook_chain
