// The transcript of one call of the tool: a block of plain text that says what the suite gave the
// tool (command line, the variables it added to the environment, the bytes on standard input) and
// what came back (how it ended, how long it took, both output streams). The driver writes one to
// the test's standard output as each call ends, so that a failing test's report shows the calls
// that led to the failure, in order, while a passing test's capture shows nothing.
//
// Every text is shown with its control characters, backslashes and invalid UTF-8 made visible, and
// is cut after kShownBytes with the number of bytes left out, so that a tool that floods its
// output cannot bury the failure message.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace hook_chain {

inline constexpr std::size_t kShownBytes = 4096;

// How a call ended.
namespace call_end {
struct Exited {
    int code;
};
struct Signalled {
    int signal;
};
struct TimedOut {
    std::chrono::seconds limit;
};
// The call never produced an end: it did not start, or feeding or waiting on it failed.
struct Broken {
    std::string what;  // e.g. "failed to start: No such file or directory"
};
}  // namespace call_end
using CallEnd =
    std::variant<call_end::Exited, call_end::Signalled, call_end::TimedOut, call_end::Broken>;

struct CallRecord {
    std::string label;                      // what the call is, e.g. "hook-check"
    std::vector<std::string> command_line;  // the program first
    std::vector<std::pair<std::string, std::string>> added_environment;
    std::string_view input;
    CallEnd end;
    std::chrono::nanoseconds took{0};
    // Raw bytes as the tool wrote them (not decoded), so that invalid UTF-8 shows as it came.
    std::string_view stdout_bytes;
    std::string_view stderr_bytes;
};

// The block for one call; it ends with a newline. A broken call has no output fields.
std::string format_call(const CallRecord& call);

// The bytes in their visible form: \n \r \t \0 and \\ for those characters, \u{hex} for the other
// control and invisible formatting characters (C0, DEL, C1, bidirectional controls, zero-width
// characters, the byte order mark), \xHH for each byte that is not part of well-formed UTF-8;
// everything else as it is. Newlines are not broken here.
std::string visible_text(std::string_view bytes);

// One command-line word as a reader can retype it: bare when it holds only characters that need
// no quoting, else in double quotes with ", \ and the escapes of visible_text().
std::string visible_word(std::string_view word);

// "exit code 3", "killed by signal 9 (SIGKILL)", "did not finish within 60 s", or the broken
// call's own text.
std::string describe_end(const CallEnd& end);

}  // namespace hook_chain
