// The tree is read from each process's `stat` file: the parent's pid is the second field after
// the command name, which is in parentheses and may itself hold spaces and parentheses, so the
// fields are counted from its last ")". A process that ends while the tree is read simply drops
// out of it.
#include "process_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace process {
namespace {

// A tree that keeps forking faster than it can be read is cut off after this many rounds; every
// process found by then is still killed.
constexpr int kMostRounds = 64;
// How much of a process's environment is read to look for one variable.
constexpr std::size_t kMostEnvironmentBytes = 64 * 1024;

struct StatLine {
    pid_t parent = 0;
    char state = '?';
};

bool read_stat(pid_t pid, StatLine& line) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[512];
    const ssize_t count = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (count <= 0) {
        return false;
    }
    buffer[count] = '\0';
    const char* end_of_name = std::strrchr(buffer, ')');
    if (end_of_name == nullptr) {
        return false;
    }
    char state = '?';
    int parent = 0;
    if (std::sscanf(end_of_name + 1, " %c %d", &state, &parent) != 2) {
        return false;
    }
    line.parent = parent;
    line.state = state;
    return true;
}

// pid -> its parent and state, for every process /proc shows.
std::map<pid_t, StatLine> all_processes() {
    std::map<pid_t, StatLine> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return processes;
    }
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || pid <= 0) {
            continue;
        }
        StatLine line;
        if (read_stat(static_cast<pid_t>(pid), line)) {
            processes[static_cast<pid_t>(pid)] = line;
        }
    }
    ::closedir(proc);
    return processes;
}

bool contains(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

}  // namespace

std::vector<ChildEntry> children_of(pid_t parent) {
    std::vector<ChildEntry> children;
    for (const auto& [pid, line] : all_processes()) {
        if (line.parent == parent) {
            children.push_back({pid, line.state});
        }
    }
    return children;
}

bool started_with_variable(pid_t pid, const std::string& entry) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Entries are ended by NUL; one that would only fit past the bound is not looked for.
    std::string text;
    char buffer[4096];
    while (text.size() < kMostEnvironmentBytes) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) {
            break;  // cut off by the bound
        }
        if (text.compare(at, end - at, entry) == 0) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

void signal_tree(pid_t root, bool leads_group, int signal) {
    std::vector<pid_t> tree{root};
    const std::map<pid_t, StatLine> processes = all_processes();
    // Parents come before their children in the list, so one pass in tree order finds them all.
    for (std::size_t next = 0; next < tree.size(); ++next) {
        for (const auto& [pid, line] : processes) {
            if (line.state != 'Z' && line.parent == tree[next] && !contains(tree, pid)) {
                tree.push_back(pid);
            }
        }
    }
    if (leads_group) {
        ::kill(-root, signal);
    }
    for (const pid_t pid : tree) {
        ::kill(pid, signal);
    }
}

void kill_tree(pid_t root, bool leads_group) {
    // Stopped, a process can neither start another nor reap one of its children, so the pids
    // read below keep naming the processes they were read from until the kill.
    std::vector<pid_t> tree{root};
    ::kill(root, SIGSTOP);
    if (leads_group) {
        ::kill(-root, SIGSTOP);
    }
    for (int round = 0; round < kMostRounds; ++round) {
        bool grew = false;
        for (const auto& [pid, line] : all_processes()) {
            if (line.state != 'Z' && contains(tree, line.parent) && !contains(tree, pid)) {
                ::kill(pid, SIGSTOP);
                tree.push_back(pid);
                grew = true;
            }
        }
        if (!grew) {
            break;
        }
    }
    if (leads_group) {
        ::kill(-root, SIGKILL);
    }
    for (const pid_t pid : tree) {
        ::kill(pid, SIGKILL);
    }
}

}  // namespace process
