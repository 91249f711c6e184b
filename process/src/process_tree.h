// Finding and killing a process with all its descendants, including those that left its process
// group or session. Linux only: the parent links come from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace process {

// Every process that /proc shows right now whose parent is `parent`, with its state letter
// ('Z' for a zombie).
struct ChildEntry {
    pid_t pid;
    char state;
};
std::vector<ChildEntry> children_of(pid_t parent);

// Whether the environment `pid` started with holds `entry` ("NAME=value") whole. Reads at most
// a bounded start of it; false for a process that is gone or cannot be read.
bool started_with_variable(pid_t pid, const std::string& entry);

// Stops `root` and then, level by level, every descendant (so that none can fork or reap while
// the tree is read), then kills them all with SIGKILL, and the process group of `root` too when
// `leads_group`. `root` must not be reaped yet, so that its pid cannot name another process.
void kill_tree(pid_t root, bool leads_group);

// Sends `signal` to `root`, to its process group when `leads_group`, and to every descendant
// found. Unlike kill_tree, nothing is stopped first: a process forked meanwhile may be missed,
// which is left to the kill_tree that follows a polite signal.
void signal_tree(pid_t root, bool leads_group, int signal);

}  // namespace process
