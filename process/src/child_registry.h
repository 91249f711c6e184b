// The record behind live_children.h: which children of this process are started and not reaped
// yet, and whether the process is ending. One lock covers starting, forgetting and the final
// kill, so the kill never misses a child being started and never signals a pid already reaped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace process {

// Runs `spawn` (which starts one child and returns its pid) under the lock and records the
// child, with the home it was given (its HOME, when the command sets one; else empty). Throws
// std::system_error with ECANCELED, without calling `spawn`, once the process is ending, and
// once the calling thread's tag has been stopped (live_children.h).
pid_t start_recorded_child(bool leads_group, std::string home, const std::function<pid_t()>& spawn);

// The variable, as "NAME=value", that marks every child the calling thread starts, and through
// the environment it inherits every descendant of that child, with the thread's tag: empty for a
// thread tagged 0. It names this process too, so that a tag of another process (a suite run by
// a test of this one) is never taken for one of ours.
std::string thread_tag_marker();

// Forgets a child that has ended, just before its owner reaps it. Once forgotten, a child is
// neither killed nor waited for by kill_all_children().
void forget_child(pid_t pid) noexcept;

}  // namespace process
