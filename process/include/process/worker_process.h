// A worker: this same program started again as a child that does work on this process's behalf,
// here the tests, so that whatever the work does to its own process (a crash, heap corruption)
// cannot take this one down with it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace process {

// Starts this program's own executable again with `args` (the first is its name) and this
// process's environment plus `env` (which replaces every inherited setting of the same name), in
// a process group of its own; each pair of `fds` is (a descriptor here, the number it takes
// in the worker). Standard streams are shared. Throws std::system_error.
pid_t start_worker(const std::vector<std::string>& args,
                   const std::vector<std::pair<std::string, std::string>>& env,
                   const std::vector<std::pair<int, int>>& fds);

// In a worker: dies by SIGKILL as soon as `parent` does, and at once when it is gone already.
void die_with_parent(pid_t parent) noexcept;

// Kills every child of this process that nobody records (a descendant adopted after its parent
// died, such as the tools of a worker that crashed), with its descendants, and waits for them
// to be gone. `spare` is left alone. Unlike kill_all_children(), starting children stays open.
void kill_adopted_orphans(pid_t spare) noexcept;

}  // namespace process
