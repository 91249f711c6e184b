// Every call that was attempted leaves its transcript (call_transcript.h) on the test's standard
// output before the driver judges anything, so a failure it raises comes after the block that
// explains it.
//
// The hook input is built as an insertion-ordered JSON object, so that the session id gets the
// escapes JSON needs and the members keep their order, and is written compactly.
#include "hook_driver.h"

#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "call_transcript.h"
#include "runner/assertions.h"
#include "runner/utf8.h"
#include "suite_settings.h"

namespace hook_chain {
namespace {

using process::ProcessError;
using process::ProcessOutput;
using process::ProcessStage;

std::string broken_call_text(const ProcessError& error) {
    switch (error.stage()) {
        case ProcessStage::start:
            return "did not start: " + error.code().message();
        case ProcessStage::write_input:
            return "failed while writing its input: " + error.code().message();
        case ProcessStage::wait:
            break;
    }
    return "failed while waiting for it: " + error.code().message();
}

// Writes the call's transcript to the test's standard output in one piece, so that calls from
// tests running side by side without capture do not interleave within a block.
void write_transcript(CallRecord& call, const Command& command, std::string_view input,
                      process::Clock::time_point started) {
    call.command_line.push_back(command.program);
    call.command_line.insert(call.command_line.end(), command.args.begin(), command.args.end());
    call.added_environment = command.env;
    call.input = input;
    call.took = process::Clock::now() - started;
    std::cout << format_call(call) << std::flush;
}

// Runs the command to its end under the suite's call time-out and writes its transcript; a call
// that does not end in time fails the test as "<name> did not finish within <N> s". A
// ProcessError goes on to the caller, which words it for its command.
HookOutput run_bounded(const Command& command, std::string_view input, std::string_view name) {
    std::chrono::seconds limit = suite_settings().call_timeout;
    CallRecord call;
    call.label = name;
    const process::Clock::time_point started = process::Clock::now();
    ProcessOutput output;
    try {
        output = process::run_to_end(command, input, limit);
    } catch (const ProcessError& error) {
        call.end = call_end::Broken{broken_call_text(error)};
        write_transcript(call, command, input, started);
        throw;
    }
    if (output.timed_out) {
        call.end = call_end::TimedOut{limit};
    } else if (output.signal != 0) {
        call.end = call_end::Signalled{output.signal};
    } else {
        call.end = call_end::Exited{output.exit_code};
    }
    call.stdout_bytes = output.stdout_bytes;
    call.stderr_bytes = output.stderr_bytes;
    write_transcript(call, command, input, started);
    if (output.timed_out) {
        runner::fail(std::string(name) + " did not finish within " + std::to_string(limit.count()) +
                     " s");
    }
    return {runner::decode_utf8_lossy(output.stdout_bytes),
            runner::decode_utf8_lossy(output.stderr_bytes), output.exit_code};
}

// A failure to start names the program, so that a wrong ZIB_BIN is plain to see.
std::string start_error(const Command& command, const ProcessError& error) {
    return command.program + ": " + error.code().message();
}

std::string compact(const nlohmann::ordered_json& object) {
    try {
        return object.dump();
    } catch (const nlohmann::json::exception& error) {
        runner::fail(std::string("failed to serialise the hook input: ") + error.what());
    }
}

HookOutput run_hook(const std::filesystem::path& home, std::string_view subcommand,
                    std::string_view session_id, const std::string& input) {
    Command command = zib_command(home);
    command.args.emplace_back(subcommand);
    command.env.emplace_back("ZIB_SESSION_ID", session_id);
    try {
        return run_bounded(command, input, subcommand);
    } catch (const ProcessError& error) {
        std::string name(subcommand);
        switch (error.stage()) {
            case ProcessStage::start:
                runner::fail("failed to spawn " + name + ": " + start_error(command, error));
            case ProcessStage::write_input:
                runner::fail("failed to write the hook input to " + name + ": " +
                             error.code().message());
            case ProcessStage::wait:
                break;
        }
        runner::fail("failed to wait on " + name + ": " + error.code().message());
    }
}

}  // namespace

Command zib_command(const std::filesystem::path& home) {
    Command command;
    command.program = zib_bin().string();
    command.env = {
        {"HOME", home.string()},
        {"USERPROFILE", home.string()},
        {"QEL_HOME", (home / ".qel").string()},
    };
    return command;
}

std::string hook_check_input(std::string_view session_id) {
    nlohmann::ordered_json input;
    input["session_id"] = session_id;
    return compact(input);
}

std::string hook_idle_input(std::string_view session_id) {
    nlohmann::ordered_json input;
    input["session_id"] = session_id;
    input["hook_event_name"] = "Stop";
    return compact(input);
}

HookOutput run_hook_check(const std::filesystem::path& home, std::string_view session_id) {
    return run_hook(home, "hook-check", session_id, hook_check_input(session_id));
}

HookOutput run_hook_idle(const std::filesystem::path& home, std::string_view session_id) {
    return run_hook(home, "hook-idle", session_id, hook_idle_input(session_id));
}

HookOutput run_zib_command(const Command& command, std::string_view input, std::string_view label) {
    try {
        return run_bounded(command, input, label);
    } catch (const ProcessError& error) {
        std::string name(label);
        switch (error.stage()) {
            case ProcessStage::start:
                runner::fail(name + " failed: " + start_error(command, error));
            case ProcessStage::write_input:
                runner::fail("failed to write the input to " + name + ": " +
                             error.code().message());
            case ProcessStage::wait:
                break;
        }
        runner::fail(name + " failed: " + error.code().message());
    }
}

}  // namespace hook_chain
