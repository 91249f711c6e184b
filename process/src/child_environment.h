// The environment block that a child starts with.
#pragma once

#include <string>
#include <vector>

#include "process/command.h"

namespace process {

// "NAME=value" texts: from a tagged thread, first the tag's marker (child_registry.h); then this
// process's environment with the command's additions, or the command's variables alone when it
// does not inherit.
std::vector<std::string> child_environment(const Command& command);

}  // namespace process
