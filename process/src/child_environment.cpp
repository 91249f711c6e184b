// A variable that the command sets is dropped from its old place in the inherited environment and
// appended in the command's order, so that the child sees one value for it, the command's.
#include "child_environment.h"

#include <string_view>

#include "process/thread_environment.h"

extern char** environ;

namespace process {
namespace {

thread_local std::vector<std::pair<std::string, std::string>> t_thread_environment;

bool named_in(std::string_view name,
              const std::vector<std::pair<std::string, std::string>>& variables) {
    for (const auto& [added_name, value] : variables) {
        if (name == added_name) {
            return true;
        }
    }
    return false;
}

}  // namespace

void set_thread_environment(std::vector<std::pair<std::string, std::string>> variables) {
    t_thread_environment = std::move(variables);
}

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    if (command.inherit_environment) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string_view text(*entry);
            std::string_view name = text.substr(0, text.find('='));
            if (!named_in(name, command.env) && !named_in(name, t_thread_environment)) {
                entries.emplace_back(text);
            }
        }
        for (const auto& [name, value] : t_thread_environment) {
            if (!named_in(name, command.env)) {
                entries.push_back(name + "=" + value);
            }
        }
    }
    for (const auto& [name, value] : command.env) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

}  // namespace process
