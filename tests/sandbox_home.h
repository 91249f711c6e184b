// The sandbox home: a private home directory for one test, laid out as a user's setup of the
// coding assistant and of the tool family, and removed when the test ends, however it ends.
#pragma once

#include <string>
#include <string_view>

#include "temp_dir.h"

namespace hook_chain {

// The assistant's settings as they name the tool: both entries carry the tool's path as plain
// text with backslashes turned into forward slashes.
std::string settings_text(std::string_view tool_path);

// Creates a fresh temporary directory holding exactly:
//   .claude/settings.json         settings_text(zib_bin())
//   .claude/LIVE_AGENT_IDS.json   {"ids":[],"last_used":""}
//   .qel/last-seen-version.json   {"version":"1.10.14"}
// A failing step fails the test, and the directory made so far goes with it. With a keep
// directory in the suite's settings, the home of a test that fails after this returns is kept
// there instead of removed (kept_homes.h).
TempDir setup_home();

}  // namespace hook_chain
