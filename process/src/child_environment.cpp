// A variable that the command sets is dropped from its old place in the inherited environment and
// appended in the command's order, so that the child sees one value for it, the command's.
#include "child_environment.h"

#include <string_view>

extern char** environ;

namespace process {

std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    if (command.inherit_environment) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string_view text(*entry);
            std::string_view name = text.substr(0, text.find('='));
            bool replaced = false;
            for (const auto& [added_name, value] : command.env) {
                replaced = replaced || name == added_name;
            }
            if (!replaced) {
                entries.emplace_back(text);
            }
        }
    }
    for (const auto& [name, value] : command.env) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

}  // namespace process
