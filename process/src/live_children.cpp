// The final kill holds the registry's lock until it is done: an owner that wants to reap its child
// waits for it, so every recorded pid stays the child's own while the kill runs.
#include "process/live_children.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "child_registry.h"
#include "process/worker_process.h"
#include "process_snapshot.h"
#include "process_tree.h"

namespace process {
namespace {

// How long the final kill waits for a killed child to be gone; SIGKILL ends a process at once
// unless it is stuck in the kernel.
constexpr auto kEndWait = std::chrono::seconds(3);
// Orphans are looked for again after each kill, since killing one may orphan its own children.
constexpr int kOrphanRounds = 16;
// The variable that marks a tagged thread's children and, through what they inherit, all their
// descendants.
constexpr const char* kTagVariable = "PROCESS_CHILD_TAG";

struct RecordedChild {
    bool leads_group = false;  // leads a process group of its own
    std::uint64_t tag = 0;     // what its starting thread was tagged with
    std::string home;          // the HOME it was given, for describing it
};

struct Registry {
    std::mutex mutex;
    std::map<pid_t, RecordedChild> children;
    bool closed = false;
};

thread_local std::uint64_t t_child_tag = 0;

// Never destroyed: the final kill may run while static destructors do.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

// Waits, without reaping, until `pid` has ended or `deadline` has passed.
void wait_for_end(pid_t pid, std::chrono::steady_clock::time_point deadline) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return;  // gone already
    }
    pollfd watch{fd, POLLIN, 0};
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        const int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
        if (ready != 0 && !(ready < 0 && errno == EINTR)) {
            break;
        }
    }
    ::close(fd);
}

std::string tag_marker(std::uint64_t tag) {
    if (tag == 0) {
        return {};
    }
    return std::string(kTagVariable) + "=" + std::to_string(::getpid()) + "." + std::to_string(tag);
}

// Calls `act` on each recorded child tagged `tag`, then on each orphan adopted by this process
// that carries the tag's marker (a descendant of such a child whose parent died, in whatever
// session), all under the registry's lock: no recorded pid is reaped and reused meanwhile, and an
// orphan is reaped by nobody but the final kill, which takes the lock too. An orphan counts as a
// root of its own, not leading a group. Orphans are looked for again after each round that found
// one, since acting on one may orphan the children of another; only then is /proc listed, and only
// this process's own children are read further.
template <typename Act>
void for_each_child_tagged(std::uint64_t tag, Act act) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [pid, child] : r.children) {
        if (child.tag == tag) {
            act(pid, child.leads_group);
        }
    }
    const std::string marker = tag_marker(tag);
    if (marker.empty()) {
        return;
    }
    std::vector<pid_t> orphans;
    for (int round = 0; round < kOrphanRounds; ++round) {
        bool found = false;
        for (const ChildEntry& child : children_of(::getpid())) {
            if (child.state == 'Z' || r.children.count(child.pid) != 0 ||
                std::find(orphans.begin(), orphans.end(), child.pid) != orphans.end() ||
                !started_with_variable(child.pid, marker)) {
                continue;
            }
            act(child.pid, false);
            orphans.push_back(child.pid);
            found = true;
        }
        if (!found) {
            break;
        }
    }
}

// Kills and reaps the children of this process that `r` does not record, but `spare`; the
// caller holds the registry's lock.
void kill_orphans(const Registry& r, pid_t spare, std::chrono::steady_clock::time_point deadline) {
    // An orphan is a child of this process that nobody records: a descendant adopted after its
    // parent died. A zombie is left alone: it may be a recorded child's that its owner forgot
    // just before reaping it, and its status is the owner's.
    std::vector<pid_t> orphans;
    for (int round = 0; round < kOrphanRounds; ++round) {
        bool found = false;
        for (const ChildEntry& child : children_of(::getpid())) {
            if (child.state == 'Z' || child.pid == spare || r.children.count(child.pid) != 0 ||
                std::find(orphans.begin(), orphans.end(), child.pid) != orphans.end()) {
                continue;
            }
            kill_tree(child.pid, false);
            orphans.push_back(child.pid);
            found = true;
        }
        if (!found) {
            break;
        }
        for (const pid_t orphan : orphans) {
            wait_for_end(orphan, deadline);
        }
    }
    for (const pid_t orphan : orphans) {
        int status = 0;
        while (::waitpid(orphan, &status, WNOHANG) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace

pid_t start_recorded_child(bool leads_group, std::string home,
                           const std::function<pid_t()>& spawn) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (r.closed) {
        throw std::system_error(ECANCELED, std::system_category(), "posix_spawn");
    }
    const pid_t pid = spawn();
    r.children[pid] = {leads_group, t_child_tag, std::move(home)};
    return pid;
}

std::string thread_tag_marker() {
    return tag_marker(t_child_tag);
}

void forget_child(pid_t pid) noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.children.erase(pid);
}

void set_thread_child_tag(std::uint64_t tag) noexcept {
    t_child_tag = tag;
}

std::uint64_t thread_child_tag() noexcept {
    return t_child_tag;
}

void terminate_children_tagged(std::uint64_t tag) noexcept {
    for_each_child_tagged(
        tag, [](pid_t pid, bool leads_group) { signal_tree(pid, leads_group, SIGTERM); });
}

std::string describe_children_tagged(std::uint64_t tag) noexcept {
    try {
        Registry& r = registry();
        // Held throughout, so that no recorded pid is reaped and reused while it is read.
        std::lock_guard lock(r.mutex);
        std::vector<SnapshotRoot> roots;
        std::vector<pid_t> recorded;
        for (const auto& [pid, child] : r.children) {
            recorded.push_back(pid);
            if (child.tag == tag) {
                roots.push_back({pid, child.home});
            }
        }
        return roots.empty() ? std::string() : describe_processes(roots, recorded);
    } catch (const std::exception& error) {
        return std::string("  (the processes could not be described: ") + error.what() + ")\n";
    }
}

void kill_children_tagged(std::uint64_t tag) noexcept {
    for_each_child_tagged(tag, kill_tree);
}

void adopt_orphaned_descendants() {
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        throw std::system_error(errno, std::system_category(), "prctl(PR_SET_CHILD_SUBREAPER)");
    }
}

void kill_adopted_orphans(pid_t spare) noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    kill_orphans(r, spare, std::chrono::steady_clock::now() + kEndWait);
}

void kill_all_children() noexcept {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.closed = true;
    for (const auto& [pid, child] : r.children) {
        kill_tree(pid, child.leads_group);
    }
    const auto deadline = std::chrono::steady_clock::now() + kEndWait;
    kill_orphans(r, 0, deadline);
    for (const auto& [pid, child] : r.children) {
        wait_for_end(pid, deadline);
    }
}

}  // namespace process
