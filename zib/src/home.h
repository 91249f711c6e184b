// Where the tool family keeps its files. The family's home is QEL_HOME when it is set and not
// empty, else .qel in HOME, else .qel in USERPROFILE; zib keeps everything it owns in the
// directory zibery inside it, one perch per agent.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zib {

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// The family's home, or nothing when none of the three variables is set.
std::optional<std::string> qel_home(const EnvironmentLookup& environment);

// <qel home>/zibery, or a failure naming the variables to set.
std::string zibery_path(const EnvironmentLookup& environment);

}  // namespace zib
