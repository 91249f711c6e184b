// The order matters: the tools go first and are gone before the homes are swept, since a tool
// still running would write into a home being removed; the temporary-directory registry, once
// closed, makes no directory again, so a test still running cannot bring a removed home back.
#include "exit_cleanup.h"

#include <unistd.h>

#include <string>
#include <system_error>

#include "process/live_children.h"
#include "runner/exit_cleanup.h"
#include "temp_dir_registry.h"

namespace hook_chain {
namespace {

constexpr int kFailureStatus = 101;

void end_children_and_remove_temp_dirs() {
    process::kill_all_children();
    live_temp_dirs().close_and_remove_all();
}

}  // namespace

void install_exit_cleanup() {
    try {
        process::adopt_orphaned_descendants();
    } catch (const std::system_error& error) {
        const std::string line =
            std::string("error: failed to set up the clean-up on exit: ") + error.what() + "\n";
        const ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
        _exit(kFailureStatus);
    }
    runner::add_exit_cleanup(end_children_and_remove_temp_dirs);
}

}  // namespace hook_chain
