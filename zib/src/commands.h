// The three commands of zib, each run to its end: 0 when done (including when there was nothing
// to do), a Failure otherwise.
#pragma once

#include <string>

#include "home.h"

namespace zib {

inline constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
inline constexpr std::size_t kDefaultMaxOutputBytes = 64 * 1024;

// Prompt hook: hands the session's waiting messages to the assistant on standard output.
int hook_check(const EnvironmentLookup& environment);

// Stop hook: marks the session's agent idle. Prints nothing and leaves every message waiting.
int hook_idle(const EnvironmentLookup& environment);

// Takes the message on standard input for agent, from sender.
int deliver(const EnvironmentLookup& environment, const std::string& agent,
            const std::string& sender);

// The most message text one hook-check hands over: ZIB_MAX_OUTPUT_BYTES, else the default.
std::size_t max_output_bytes(const EnvironmentLookup& environment);

}  // namespace zib
