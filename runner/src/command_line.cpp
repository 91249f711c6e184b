/*
 * Yields default-constructed run options for every call, whatever arguments and environment
 * arrive.
 */
#include "command_line.h"

namespace runner {

ParseResult parse_command_line(const std::vector<std::string>&, const Environment&) {
    return RunOptions{};
}

}  // namespace runner
