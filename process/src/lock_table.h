// The kernel's table of file locks (/proc/locks), read into entries, and who waits for whom.
//
// Each lock held is one line; a process blocked on it follows on a line of the same number with
// "->" before its request, and a process blocked on that request (a waiter's waiter) with the
// arrow moved one column to the right for each level:
//
//   1: POSIX  ADVISORY  WRITE 4242 fe:00:1234 0 EOF
//   1: -> POSIX  ADVISORY  WRITE 4243 fe:00:1234 0 EOF
//   1:  -> FLOCK  ADVISORY  WRITE 4244 fe:00:1234 0 EOF
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace process {

struct LockEntry {
    long long id = 0;
    int depth = 0;     // 0 for a lock held, 1 for a request blocked on it, and so on
    std::string kind;  // "POSIX", "FLOCK", "OFDLCK", "LEASE", ...
    bool write = false;
    pid_t pid = 0;  // -1 for a lock that belongs to an open file description, not a process
    unsigned major = 0;
    unsigned minor = 0;
    std::uint64_t inode = 0;
};

// Every line that reads as a lock; others (an inode-less lease, a line cut short) are left out.
std::vector<LockEntry> parse_lock_table(std::string_view text);

// A blocked request and the entry it waits behind: the nearest line above it with the same
// number, one level up.
struct LockWait {
    LockEntry waiter;
    LockEntry blocker;
};
std::vector<LockWait> lock_waits(const std::vector<LockEntry>& table);

}  // namespace process
