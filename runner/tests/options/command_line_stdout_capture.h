// Captures what a piece of code writes to file descriptor 1, for tests of code that writes to
// standard output directly (the logfile warning, listings).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <system_error>

namespace runner::testing {

inline std::string capture_stdout(const std::function<void()>& body) {
    // Text already buffered belongs to the real standard output; unflushed, it would end up in the
    // capture.
    std::fflush(stdout);
    char path[] = "/tmp/runner-stdout-XXXXXX";
    const int file = ::mkstemp(path);
    if (file < 0) {
        throw std::system_error(errno, std::generic_category(), "mkstemp");
    }
    ::unlink(path);
    const int saved = ::dup(STDOUT_FILENO);
    if (saved < 0 || ::dup2(file, STDOUT_FILENO) < 0) {
        throw std::system_error(errno, std::generic_category(), "dup");
    }
    // An exception is held back until descriptor 1 is restored, so a throwing body cannot leave
    // later output going to the temporary file.
    std::exception_ptr thrown;
    try {
        body();
    } catch (...) {
        thrown = std::current_exception();
    }
    // The body's buffered text must reach the file before the descriptor is switched back.
    std::fflush(stdout);
    const bool restored = ::dup2(saved, STDOUT_FILENO) >= 0;
    ::close(saved);
    if (!restored) {
        throw std::system_error(errno, std::generic_category(), "dup2 back to standard output");
    }
    std::string captured;
    char buffer[4096];
    ::lseek(file, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) {
        captured.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(file);
    // When the body threw, the captured text is dropped and the caller sees the original
    // exception.
    if (thrown) {
        std::rethrow_exception(thrown);
    }
    return captured;
}

}  // namespace runner::testing
