// The one place that starts the tool under test: the program path, its command lines, the
// environment that points it at a sandbox home, the hook JSON on its standard input, and the
// collection of what it did into a HookOutput.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "process/child_process.h"

namespace hook_chain {

using process::Command;

// What one run of the tool yields: both output streams decoded as UTF-8 (each maximal invalid
// subpart replaced by U+FFFD), untrimmed, and the exit code, -1 when the tool was ended by a
// signal.
struct HookOutput {
    std::string stdout;
    std::string stderr;
    std::int32_t exit_code = -1;
};

// The tool's executable: ZIB_BIN from the environment at start-up, else the path fixed when the
// suite is built. Never looked up on the search path and not checked here: a missing file shows
// as a failure to spawn.
std::filesystem::path zib_bin();

// The tool with the sandbox environment (HOME, USERPROFILE, QEL_HOME = <home>/.qel) and nothing
// else: no arguments and no session id; the caller adds what its run needs.
Command zib_command(const std::filesystem::path& home);

// The exact bytes that the hooks get on standard input.
std::string hook_check_input(std::string_view session_id);
std::string hook_idle_input(std::string_view session_id);

// Run `hook-check` / `hook-idle` for the session with its hook JSON on standard input and
// ZIB_SESSION_ID set, to the end. They judge nothing: the exit code and the output are the
// caller's to check. A failure to start, feed or wait on the tool fails the test, and so does a
// call still running after the suite's call time-out ("hook-check did not finish within 60 s"),
// which is killed with all it started. A tool that exits without reading its input is not a
// failure here: its exit code and output are collected as usual.
HookOutput run_hook_check(const std::filesystem::path& home, std::string_view session_id);
HookOutput run_hook_idle(const std::filesystem::path& home, std::string_view session_id);

// Runs a command built from zib_command() with `input` on standard input, to the end, under the
// same time-out. A failure to start or wait on it fails the test with "<label> failed: <error>".
HookOutput run_zib_command(const Command& command, std::string_view input, std::string_view label);

}  // namespace hook_chain
