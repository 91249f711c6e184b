// The text of the session cache, zibery/.session-cache, which remembers which agent each coding
// session belongs to so that a hook need not read every perch's info.json. One line per session:
// the session id, a tab, the agent name, a line feed. The cache is only a hint: every hit is
// checked against the perch's info.json, and lines that do not parse are skipped, so a damaged
// cache costs one scan of the perches and is then rewritten whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zib {

struct SessionEntry {
    std::string session_id;
    std::string agent;

    bool operator==(const SessionEntry&) const = default;
};

// A session id that can stand on a cache line: valid UTF-8 without control characters (which
// rules out the tab and the line feed). Other sessions still work; they are just never cached.
bool is_cacheable_session_id(std::string_view session_id);

// The agent that the cache text names for session_id: the first well-formed line for it.
std::optional<std::string> find_cached_agent(std::string_view text, std::string_view session_id);

// Every well-formed line of the cache text, in order.
std::vector<SessionEntry> parse_session_cache(std::string_view text);

// The cache text for entries, leaving out any that could not be read back.
std::string format_session_cache(const std::vector<SessionEntry>& entries);

}  // namespace zib
