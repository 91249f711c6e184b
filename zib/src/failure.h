// The one way zib reports that something went wrong. A Failure carries the whole text of the
// one-line message that main prints after "zib: ", and the exit status that goes with it:
// 1 for something that failed at run time, 2 for a command line the user must change.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace zib {

enum ExitStatus : int {
    kExitOk = 0,
    kExitFailure = 1,
    kExitUsage = 2,
};

class Failure : public std::runtime_error {
  public:
    Failure(ExitStatus status, const std::string& message)
        : std::runtime_error(message), status_(status) {}
    ExitStatus status() const { return status_; }

  private:
    ExitStatus status_;
};

// A run-time failure: "<what>: <strerror(err)>", where what usually ends in a path.
[[noreturn]] void throw_system_error(std::string_view what, int err);
[[noreturn]] void throw_failure(std::string_view message);
[[noreturn]] void throw_usage(std::string_view message);

// The text of errno value err, as strerror gives it.
std::string error_text(int err);

// Makes text safe to print as part of one line: control characters (a path may hold a line
// feed) become '?'.
std::string one_line(std::string_view text);

}  // namespace zib

namespace zib {

// A problem that does not stop the command (a cache that could not be refreshed, an inbox file
// left for later): one line on standard error, "zib: warning: " and the text.
void warn(std::string_view message);

}  // namespace zib
