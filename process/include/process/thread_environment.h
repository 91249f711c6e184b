// Variables that every child started from the calling thread gets, without each caller naming
// them: a test runner gives the children of a test the number of the test's attempt this way.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace process {

// Replaces the calling thread's variables. They go on top of the inherited environment and
// under the command's own `env`; a command that does not inherit the environment gets none.
void set_thread_environment(std::vector<std::pair<std::string, std::string>> variables);

}  // namespace process
