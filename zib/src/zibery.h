// The zibery directory, <qel home>/zibery: the one place zib writes to. It holds a perch per
// agent and the session cache. zib never creates it; an agent's registration does.
#pragma once

#include <optional>
#include <string>

#include "file_io.h"

namespace zib {

struct Zibery {
    std::string path;
    UniqueFd fd;

    std::string child_path(const std::string& name) const { return path + "/" + name; }
};

// Opens the zibery directory at path. Nothing when it does not exist (no agent is registered);
// a Failure for any other error.
std::optional<Zibery> open_zibery(const std::string& path);

}  // namespace zib
