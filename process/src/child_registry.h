// The record behind live_children.h: which children of this process are started and not reaped
// yet, and whether the process is ending. One lock covers starting, forgetting and the final
// kill, so the kill never misses a child being started and never signals a pid already reaped.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace process {

// Runs `spawn` (which starts one child and returns its pid) under the lock and records the
// child, with the home it was given (its HOME, when the command sets one; else empty). Throws
// std::system_error with ECANCELED, without calling `spawn`, once the process is ending.
pid_t start_recorded_child(bool leads_group, std::string home, const std::function<pid_t()>& spawn);

// Forgets a child that has ended, just before its owner reaps it. Once forgotten, a child is
// neither killed nor waited for by kill_all_children().
void forget_child(pid_t pid) noexcept;

}  // namespace process
