// Runs the built zib as a child process with a given environment and standard input, the way
// the coding assistant's hooks run it, and collects its output and exit status.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zib_test {

struct ZibRun {
    std::string out;
    std::string err;
    int exit_code = -1;  // -1 when the child was ended by a signal
    int signal = 0;
};

// Another user to run zib as, by number: named or not, through setpriv, which needs root.
struct RunAs {
    unsigned uid = 0;
    unsigned gid = 0;
    std::vector<unsigned> groups;  // supplementary groups; none when empty
};

// Where setpriv is expected.
inline constexpr const char* kSetprivPath = "/usr/bin/setpriv";

struct ZibInvocation {
    std::vector<std::string> arguments;
    std::string input;
    std::map<std::string, std::string> environment;  // the child's whole environment
    bool close_output_early = false;  // the reader of standard output goes away at once
    // Sends SIGKILL this long after the start, if the child still runs.
    std::optional<std::chrono::microseconds> kill_after = std::nullopt;
    std::optional<RunAs> run_as = std::nullopt;
};

// A run that takes longer than this (and was given no kill_after) is killed and fails the test:
// a hung zib must not hang its tests.
inline constexpr std::chrono::seconds kRunTimeLimit{30};

// The path of the zib under test: ZIB_UNDER_TEST from the environment when it is set, else the
// zib built here.
std::string zib_path();

ZibRun run_zib(const ZibInvocation& invocation);

}  // namespace zib_test
