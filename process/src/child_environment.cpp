// A variable that the command sets is dropped from its old place in the inherited environment and
// appended in the command's order, so that the child sees one value for it, the command's.
#include "child_environment.h"

#include <string_view>

#include "child_registry.h"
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
    // First, so that it is found without reading a whole environment back, and always, even in an
    // exact environment: it is how a descendant that lost its parent is still known as one of the
    // tagged thread's. One inherited from a tagged thread of the process that started this one
    // gives way to this thread's own.
    const std::string marker = thread_tag_marker();
    const std::string_view marker_name = std::string_view(marker).substr(0, marker.find('=') + 1);
    if (!marker.empty()) {
        entries.push_back(marker);
    }
    if (command.inherit_environment) {
        for (char** entry = environ; *entry != nullptr; ++entry) {
            std::string_view text(*entry);
            std::string_view name = text.substr(0, text.find('='));
            if (!named_in(name, command.env) && !named_in(name, t_thread_environment) &&
                (marker.empty() || !text.starts_with(marker_name))) {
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
