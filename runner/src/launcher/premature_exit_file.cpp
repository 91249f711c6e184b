// The marker's path is kept where nothing destroys it: it is removed on the way out, after static
// destructors may have run.
#include "launcher/premature_exit_file.h"

#include <unistd.h>

#include <string>

#include "base/write_fully.h"
#include "launcher/launcher_file.h"

namespace runner {
namespace {

std::string& premature_exit_marker() {
    static std::string* path = new std::string;
    return *path;
}

}  // namespace

void arm_premature_exit_marker(const Environment& environment) {
    const std::optional<std::string> path =
        non_empty_setting(environment, kPrematureExitFileSetting);
    if (!path) {
        return;
    }
    LauncherFile file = find_launcher_file(kPrematureExitFileSetting, *path);
    if (create_launcher_file(file)) {
        premature_exit_marker() = std::move(file.resolved);
        return;
    }
    // Not written when standard error is gone: the run goes on either way.
    write_fully(STDERR_FILENO,
                "warning: " + file.describe() +
                    " was there before this run; it is left as it is, so a launcher "
                    "that looks for it will take this run for one that ended early\n");
}

void disarm_premature_exit_marker() noexcept {
    std::string& path = premature_exit_marker();
    if (!path.empty()) {
        // Nothing more can be done if it fails: the launcher then reports a premature exit.
        ::unlink(path.c_str());
        path.clear();
    }
}

}  // namespace runner
