// A tracer (gdb, rr, strace) shows in /proc/self/status as a TracerPid other than 0; valgrind is
// asked through its client request, which costs nothing when the process runs natively.
#include "base/watching_tool.h"

#include <valgrind/valgrind.h>

#include <fstream>

namespace runner {
namespace {

// The tracer's pid, 0 when there is none or it cannot be read.
long tracer_pid() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) == 0) {
            try {
                return std::stol(line.substr(10));
            } catch (const std::exception&) {
                return 0;
            }
        }
    }
    return 0;
}

std::string command_name(long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

}  // namespace

std::optional<std::string> watching_tool() {
    if (RUNNING_ON_VALGRIND) {
        return "it runs under valgrind";
    }
    if (const long pid = tracer_pid(); pid > 0) {
        const std::string name = command_name(pid);
        return "it is traced by process " + std::to_string(pid) +
               (name.empty() ? "" : " (" + name + ")");
    }
    return std::nullopt;
}

}  // namespace runner
