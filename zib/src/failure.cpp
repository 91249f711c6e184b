// Building the one-line failure messages that zib prints on standard error.
#include "failure.h"

#include <cstring>

namespace zib {

std::string error_text(int err) {
    return std::strerror(err);
}

void throw_system_error(std::string_view what, int err) {
    std::string message(what);
    message += ": ";
    message += error_text(err);
    throw Failure(kExitFailure, message);
}

void throw_failure(std::string_view message) {
    throw Failure(kExitFailure, std::string(message));
}

void throw_usage(std::string_view message) {
    throw Failure(kExitUsage, std::string(message));
}

std::string one_line(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            c = '?';
        }
    }
    return line;
}

}  // namespace zib

#include <unistd.h>

#include "file_io.h"

namespace zib {

void warn(std::string_view message) {
    // Nothing sensible is left to do when standard error itself fails.
    (void)write_all(STDERR_FILENO, "zib: warning: " + one_line(message) + "\n");
}

}  // namespace zib
