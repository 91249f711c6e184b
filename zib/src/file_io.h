// Small, checked wrappers around the POSIX file calls that zib uses. Every file that zib reads
// or writes inside a perch or the zibery directory is reached relative to an open directory
// descriptor and opened without following a symbolic link in its last component, so that a link
// planted in place of a marker or the cache can neither redirect a write nor leak a file's
// contents. Functions that can fail in an expected way return the errno value (0 for success)
// and leave the wording of the message to the caller, who knows what the file is for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zib {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release();

  private:
    int fd_ = -1;
};

// Reads fd to its end. Returns 0, or EFBIG as soon as more than cap bytes arrived, or the errno
// of the failing read.
int read_to_end(int fd, std::size_t cap, std::string& out);

// Reads the regular file name in directory dirfd, refusing symbolic links (ELOOP), and anything
// that is not a regular file (EINVAL). EFBIG when it holds more than cap bytes.
int read_file_at(int dirfd, const std::string& name, std::size_t cap, std::string& out);

// Reads the rest of the regular file open at fd, which fstat gave as size bytes long (it may
// have grown since). Returns 0, or EFBIG when it holds more than cap bytes, or the read's errno.
int read_regular_file(int fd, std::size_t size, std::size_t cap, std::string& out);

// Writes all of data to fd, retrying after interruptions, short writes and a non-blocking fd
// that is full. Returns 0 or the errno of the failing write.
int write_all(int fd, std::string_view data);

// Replaces the file name in dirfd with content in one step: the text goes to a fresh temporary
// file beside it, which is then renamed over the old one, so a reader sees either the old or
// the new file, never a half-written one. A symbolic link at name is replaced, not followed.
int replace_file_at(int dirfd, const std::string& name, std::string_view content);

// Opens the directory name in dirfd, not following a symbolic link. Returns the descriptor or
// -1 with errno set.
int open_directory_at(int dirfd, const std::string& name);

}  // namespace zib
