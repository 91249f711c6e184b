// Whether a debugger or valgrind watches this process: tests must then run in it, where the tool
// sees them, rather than in a worker process it does not follow.
#pragma once

#include <optional>
#include <string>

namespace runner {

// Why tests should run in this process ("it is traced by process 1234 (gdb)", "it runs under
// valgrind"); none when no such tool watches it.
std::optional<std::string> watching_tool();

}  // namespace runner
