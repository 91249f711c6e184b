// Which agent a coding session belongs to: the one whose perch's info.json names the session.
// The session cache answers first and its answer is checked against that info.json; when it
// has no answer, or a wrong one, every perch is read and the cache is rewritten from what they
// say. A hook that runs on every prompt thus reads two small files in the common case.
#pragma once

#include <optional>
#include <string>

#include "zibery.h"

namespace zib {

inline constexpr const char* kSessionCacheFile = ".session-cache";

// The agent of session_id, or nothing when no perch claims it. When several perches claim the
// same session, the one whose name sorts first wins, so every hook picks the same one.
std::optional<std::string> find_session_agent(const Zibery& zibery, const std::string& session_id);

}  // namespace zib
