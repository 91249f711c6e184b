// The hook input is built as an insertion-ordered JSON object, so that the session id gets the
// escapes JSON needs and the members keep their order, and is written compactly.
#include "hook_driver.h"

#include <nlohmann/json.hpp>

#include "runner/assertions.h"
#include "runner/utf8.h"

namespace hook_chain {
namespace {

HookOutput decoded(const ProcessOutput& output) {
    return {runner::decode_utf8_lossy(output.stdout_bytes),
            runner::decode_utf8_lossy(output.stderr_bytes), output.exit_code};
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
        return decoded(run_to_end(command, input));
    } catch (const ProcessError& error) {
        std::string name(subcommand);
        switch (error.stage()) {
            case ProcessStage::start:
                runner::fail("failed to spawn " + name + ": " + error.code().message());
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
        return decoded(run_to_end(command, input));
    } catch (const ProcessError& error) {
        std::string name(label);
        if (error.stage() == ProcessStage::write_input) {
            runner::fail("failed to write the input to " + name + ": " + error.code().message());
        }
        runner::fail(name + " failed: " + error.code().message());
    }
}

}  // namespace hook_chain
