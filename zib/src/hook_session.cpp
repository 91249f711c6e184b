// Reading the hook input and finding the session's perch.
#include "hook_session.h"

#include <unistd.h>

#include <cerrno>

#include "failure.h"
#include "session_lookup.h"

namespace zib {

namespace {

std::string read_hook_input() {
    if (::isatty(STDIN_FILENO)) {
        return {};  // run by hand: there is no hook JSON to wait for
    }
    std::string text;
    const int err = read_to_end(STDIN_FILENO, kMaxHookInputBytes, text);
    if (err == EFBIG) {
        throw_failure("hook input is larger than " + std::to_string(kMaxHookInputBytes) + " bytes");
    }
    if (err == EBADF) {
        return {};  // started with standard input closed
    }
    if (err != 0) {
        throw_system_error("cannot read the hook input from standard input", err);
    }
    return text;
}

}  // namespace

std::optional<HookSession> open_hook_session(const EnvironmentLookup& environment) {
    HookInput input = parse_hook_input(read_hook_input());
    if (!input.session_id) {
        if (auto id = environment("ZIB_SESSION_ID"); id && !id->empty()) {
            input.session_id = std::move(id);
        } else {
            return std::nullopt;
        }
    }
    auto zibery = open_zibery(zibery_path(environment));
    if (!zibery) {
        return std::nullopt;
    }
    const auto agent = find_session_agent(*zibery, *input.session_id);
    if (!agent) {
        return std::nullopt;
    }
    auto perch = Perch::open(*zibery, *agent);
    if (!perch) {
        return std::nullopt;  // the perch went away after the lookup: the agent is gone
    }
    return HookSession{std::move(input), std::move(*zibery), std::move(*perch)};
}

}  // namespace zib
