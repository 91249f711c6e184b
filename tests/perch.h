// An agent's perch: the directory through which the tool finds a listening agent and keeps its
// inbox and marker files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace hook_chain {

// The description that registers `agent` as listening under `session_id`, owned by this process:
// {"zib_id":..,"started":"12:00:00 PDT","mode":"listen","pid":..,"session_id":..,
// "state":"listener"}, compact, members in that order.
std::string perch_info_json(std::string_view agent, std::string_view session_id);

// Lays out <home>/.qel/zibery/<agent>/ with an empty `inbox/`, `info.json` and an empty `ready`,
// and returns that path. Calling it again rewrites `info.json` and `ready` and leaves the inbox
// as it is. A failing step fails the test.
std::filesystem::path create_perch(const std::filesystem::path& home, std::string_view agent,
                                   std::string_view session_id);

// Puts a message file into the perch's inbox the way every writer of inbox files must: the
// bytes go to `<file_name>.tmp` first, a name the tool ignores, which is then renamed to
// `file_name`, so the tool never finds the message half-written. A failing step fails the test.
void write_inbox_message(const std::filesystem::path& perch, std::string_view file_name,
                         std::string_view content);

}  // namespace hook_chain
