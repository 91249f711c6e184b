// What both hook commands do first: read the hook input, take the session id from it (or from
// ZIB_SESSION_ID when it names none) and find the perch of the session's agent. A session that
// belongs to no agent is the normal case for most coding sessions, not an error.
#pragma once

#include <optional>
#include <string>

#include "home.h"
#include "hook_input.h"
#include "perch.h"
#include "zibery.h"

namespace zib {

struct HookSession {
    HookInput input;
    Zibery zibery;
    Perch perch;
};

// Reads standard input (not at all when it is a terminal) and finds the session's perch.
// Nothing when there is no session id or no agent for it.
std::optional<HookSession> open_hook_session(const EnvironmentLookup& environment);

}  // namespace zib
