// A description, in words, of what a group of processes is doing at one moment: for each process
// its command line, parent, state, wait channel, how long it has run and the files it holds open
// in its home; and for one that waits for a file lock or on a pipe, whom it waits for. Made for
// the report of a test that is stopped, so that a hang explains itself.
//
// Only /proc is read, a few small files per process, and nothing ever waits on a process: one
// that ends meanwhile is simply left out. The number of processes, descriptors and bytes read is
// bounded.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace process {

// One process whose whole tree of descendants is described, and the home it was given (its HOME
// variable, empty when it was not given one): paths inside the home are shown relative to it.
struct SnapshotRoot {
    pid_t pid = 0;
    std::string home;
};

// Describes the trees of `roots`, and every orphan adopted by this process (a descendant whose
// parent died) that has the same home and is not one of `recorded` (this process's own children,
// of whatever group). One line of text per fact, each indented by two spaces at least; empty
// when none of the processes runs any more.
std::string describe_processes(const std::vector<SnapshotRoot>& roots,
                               const std::vector<pid_t>& recorded);

}  // namespace process
