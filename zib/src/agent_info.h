// An agent's info.json, the file that registers its perch: a JSON object whose session_id member
// names the coding session the agent runs in. That member is the only one zib relies on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zib {

inline constexpr std::size_t kMaxAgentInfoBytes = 64 * 1024;
inline constexpr const char* kAgentInfoFile = "info.json";

// The session id that info.json text names, or nothing when the text is not a JSON object or
// has no string session_id. A broken info.json is not an error: it simply claims no session.
std::optional<std::string> agent_info_session(std::string_view text);

}  // namespace zib
