// Finding the family's home from the environment.
#include "home.h"

#include <cstdlib>

#include "failure.h"

namespace zib {

// Builds the path of the zibery directory in steps: zibery_path asks qel_home for the base, which
// reads variables through the lookup it is given, and process_environment can serve as that
// lookup.
std::optional<std::string> process_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// A variable set to an empty string counts as unset. QEL_HOME is returned as it stands, while the
// others get ".qel" appended: "/home/a" gives "/home/a/.qel".
std::optional<std::string> qel_home(const EnvironmentLookup& environment) {
    if (auto home = environment("QEL_HOME"); home && !home->empty()) {
        return home;
    }
    for (const char* variable : {"HOME", "USERPROFILE"}) {
        if (auto home = environment(variable); home && !home->empty()) {
            if (home->back() != '/') {
                *home += '/';
            }
            return *home + ".qel";
        }
    }
    return std::nullopt;
}

std::string zibery_path(const EnvironmentLookup& environment) {
    const auto home = qel_home(environment);
    if (!home) {
        throw_failure("cannot find the home directory: none of QEL_HOME, HOME, USERPROFILE is set");
    }
    std::string path = *home;
    // Calling back() needs a non-empty string, which qel_home ensures.
    if (path.back() != '/') {
        path += '/';
    }
    return path + "zibery";
}

}  // namespace zib
