// zib's command line: the command, its arguments, and the help and version texts.
#pragma once

#include <string>
#include <vector>

namespace zib {

struct CommandLine {
    enum class Command { help, version, hook_check, hook_idle, deliver };
    Command command = Command::help;
    std::string agent;   // deliver only
    std::string sender;  // deliver only
};

// Reads the arguments after the program name. Throws a usage Failure for anything else.
CommandLine parse_command_line(const std::vector<std::string>& arguments);

extern const char* const kHelpText;
extern const char* const kVersionText;

}  // namespace zib
