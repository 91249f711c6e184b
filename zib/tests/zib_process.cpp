// zib through the project's process layer: an exact environment, the input written while the
// output is read, and a deadline after which zib (and anything it started) is killed and reaped.
#include "zib_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>

#include "process/child_process.h"

namespace zib_test {

namespace {

// The initializer runs during static initialization, before any test, and changes the signal for
// the whole test process. Writing input to a zib that has already exited then gives an EPIPE error
// instead of killing the test binary.
const bool kIgnoreSigpipe = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

// Arguments are joined without quoting, so one holding a space reads as two; the text serves only
// the failure message.
std::string command_text(const ZibInvocation& invocation) {
    std::string text = "zib";
    for (const auto& argument : invocation.arguments) {
        text += " " + argument;
    }
    return text;
}

}  // namespace

std::string zib_path() {
    const char* chosen = std::getenv("ZIB_UNDER_TEST");
    return chosen != nullptr ? chosen : ZIB_EXECUTABLE;
}

ZibRun run_zib(const ZibInvocation& invocation) {
    (void)kIgnoreSigpipe;
    process::Command command;
    command.program = zib_path();
    command.args = invocation.arguments;
    if (const auto& user = invocation.run_as) {
        std::string groups;
        for (const unsigned group : user->groups) {
            groups += (groups.empty() ? "" : ",") + std::to_string(group);
        }
        // Built while command.program still names zib, since setpriv takes its place below. With
        // uid 1000, gid 1000 and groups 4 and 27, the child's arguments become --reuid=1000
        // --regid=1000 --groups=4,27 -- followed by the zib path and its own arguments.
        std::vector<std::string> arguments{
            "--reuid=" + std::to_string(user->uid), "--regid=" + std::to_string(user->gid),
            groups.empty() ? "--clear-groups" : "--groups=" + groups, "--", command.program};
        arguments.insert(arguments.end(), command.args.begin(), command.args.end());
        command.program = kSetprivPath;
        command.args = std::move(arguments);
    }
    command.inherit_environment = false;
    for (const auto& [name, value] : invocation.environment) {
        command.env.emplace_back(name, value);
    }
    process::ChildProcess child = process::ChildProcess::start(command);
    if (invocation.close_output_early) {
        child.stop_reading_output();
    }
    const process::ProcessOutput output = child.wait(
        invocation.input, invocation.kill_after ? process::Clock::duration(*invocation.kill_after)
                                                : process::Clock::duration(kRunTimeLimit));
    // Reaching a requested kill_after is an expected outcome, so only the default limit counts as
    // a failure. ADD_FAILURE does not return, so the caller still gets the output collected.
    if (output.timed_out && !invocation.kill_after) {
        ADD_FAILURE() << command_text(invocation) << " did not finish within "
                      << kRunTimeLimit.count() << " s";
    }
    return ZibRun{output.stdout_bytes, output.stderr_bytes, output.exit_code, output.signal};
}

}  // namespace zib_test
