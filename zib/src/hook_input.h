// The JSON object that the coding assistant writes to a hook's standard input. zib needs two of
// its members: session_id, which names the session and through it the agent, and
// hook_event_name, which the hook output repeats. Everything else in it is ignored.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zib {

inline constexpr std::size_t kMaxHookInputBytes = 1024 * 1024;

struct HookInput {
    std::optional<std::string> session_id;       // absent, or a non-empty string
    std::optional<std::string> hook_event_name;  // absent, or a string
};

// Parses the hook input. Empty input (or only white space) is no input at all: the session id
// may still come from the environment. Throws a Failure for text that is not a JSON object, or
// whose session_id or hook_event_name is not a string.
HookInput parse_hook_input(std::string_view text);

}  // namespace zib
