// Reading the command line: the option table, the argument reader, the builder of RunOptions and
// the help text.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/environment.h"
#include "options/run_options.h"

namespace runner {

struct HelpRequested {
    std::string text;  // the whole help output
};

struct CommandLineError {
    std::string message;  // shown as "error: <message>"
};

using ParseResult = std::variant<RunOptions, HelpRequested, CommandLineError>;

// `arguments` holds the whole argument list, the executable's name first (it may be empty).
// A malformed shuffle-seed or time-threshold setting is not a command-line error: it throws
// runner::Failure, which stops the process in its main thread.
ParseResult parse_command_line(const std::vector<std::string>& arguments,
                               const Environment& environment);

}  // namespace runner
