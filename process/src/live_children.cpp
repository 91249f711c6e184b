// The final kill holds the registry's lock until it is done: an owner that wants to reap its child
// waits for it, so every recorded pid stays the child's own while the kill runs. The same lock
// makes a tag's stop and a start under that tag one order or the other: a child started before
// the stop is signalled with the rest, and none starts after it.
#include "process/live_children.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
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
    // Tags whose children were signalled: a thread with one of them starts no more children,
    // or a test stopped at its time limit would start its next call and run on past the kill.
    std::set<std::uint64_t> stopped;
    bool closed = false;
};

thread_local std::uint64_t t_child_tag = 0;
// Whether the thread started a child through the registry since it was tagged: only then can an
// orphan carry its tag's mark, so only then is the process's listing searched at the tag's end.
thread_local bool t_started_child = false;
// The thread's own children when it was tagged: they are not the tag's to kill at its end.
thread_local std::vector<pid_t> t_children_before_tag;

// What a start refused for a stopped tag says: the message is the line a caller shows for the
// call, and the error still compares equal to ECANCELED.
class StoppedTagCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "process"; }
    std::string message(int) const override {
        return "its test was stopped and starts no more processes";
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        return std::generic_category().default_error_condition(code);
    }
};

const std::error_category& stopped_tag_category() {
    static const StoppedTagCategory category;
    return category;
}

// Whether some tag was ever stopped: until then a thread tagged or ending its tag has no mark to
// clear and takes no lock for it. Set under the registry's lock.
std::atomic<bool> g_any_stopped{false};

// Whether the calling thread (not another of the process's threads) has a child not reaped yet,
// zombies included; one system call.
bool this_thread_has_children() {
    siginfo_t info{};
    return !(::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT | __WNOTHREAD | __WALL) < 0 &&
             errno == ECHILD);
}

// The pids listed in a /proc "children" file.
std::vector<pid_t> read_children_file(const std::string& path) {
    std::vector<pid_t> children;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return children;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    const char* at = text.c_str();
    for (;;) {
        char* end = nullptr;
        const long pid = std::strtol(at, &end, 10);
        if (end == at) {
            break;
        }
        if (pid > 0) {
            children.push_back(static_cast<pid_t>(pid));
        }
        at = end;
    }
    return children;
}

// The children of the calling thread, zombies included. A thread that has none, as a test's
// thread mostly has, costs one system call.
std::vector<pid_t> children_of_this_thread() {
    if (!this_thread_has_children()) {
        return {};
    }
    return read_children_file("/proc/thread-self/children");
}

// The children of every thread of this process, adopted orphans among them (a reaper's orphan
// goes to one of its threads): a few small reads, where finding them by their parent in the
// listing of every process reads each process's stat.
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> children;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) {
        return children;
    }
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') {
            continue;
        }
        for (const pid_t pid :
             read_children_file(std::string("/proc/self/task/") + entry->d_name + "/children")) {
            children.push_back(pid);
        }
    }
    ::closedir(tasks);
    return children;
}

// Whether the unreaped child `pid` has ended, without reaping it.
bool has_exited(pid_t pid) {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT | __WALL) ==
               0 &&
           info.si_pid == pid;
}

bool is_subreaper() {
    int set = 0;
    return ::prctl(PR_GET_CHILD_SUBREAPER, &set, 0, 0, 0) == 0 && set != 0;
}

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
void for_each_child_tagged_locked(Registry& r, std::uint64_t tag, Act act) {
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

// As for_each_child_tagged_locked, taking the lock; from then on the tag starts nothing.
template <typename Act>
void stop_children_tagged(std::uint64_t tag, Act act) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    if (tag != 0) {
        r.stopped.insert(tag);
        g_any_stopped.store(true, std::memory_order_relaxed);
    }
    for_each_child_tagged_locked(r, tag, act);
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
    if (t_child_tag != 0 && r.stopped.count(t_child_tag) != 0) {
        throw std::system_error(ECANCELED, stopped_tag_category(), "posix_spawn");
    }
    const pid_t pid = spawn();
    r.children[pid] = {leads_group, t_child_tag, std::move(home)};
    t_started_child = t_child_tag != 0;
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
    if (tag != 0 && g_any_stopped.load(std::memory_order_relaxed)) {
        Registry& r = registry();
        std::lock_guard lock(r.mutex);
        r.stopped.erase(tag);
    }
    t_child_tag = tag;
    t_started_child = false;
    try {
        t_children_before_tag = tag != 0 ? children_of_this_thread() : std::vector<pid_t>();
    } catch (const std::bad_alloc&) {
        t_children_before_tag.clear();
    }
}

void end_thread_child_tag() noexcept {
    const std::uint64_t tag = t_child_tag;
    const bool started_child = t_started_child;
    std::vector<pid_t> before = std::move(t_children_before_tag);
    t_children_before_tag.clear();
    t_child_tag = 0;
    t_started_child = false;
    // The common end, of a test that started nothing and was not stopped, takes no lock. A stop
    // that races with it leaves the tag's mark behind, which no later tag can meet: a runner
    // gives each test a tag of its own.
    if (tag == 0 || (!started_child && !g_any_stopped.load(std::memory_order_relaxed) &&
                     !this_thread_has_children())) {
        return;
    }
    try {
        std::vector<pid_t> forked;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            r.stopped.erase(tag);
            // Under the lock a child that is neither recorded nor ended was not started by
            // ChildProcess (whose children stay recorded until they have ended), so nobody
            // else waits for it: it is killed and reaped here. One that has ended is left to
            // whoever reaps it, which may be an owner that forgot it a moment ago.
            for (const pid_t pid : children_of_this_thread()) {
                if (r.children.count(pid) != 0 ||
                    std::find(before.begin(), before.end(), pid) != before.end() ||
                    has_exited(pid)) {
                    continue;
                }
                kill_tree(pid, false);
                forked.push_back(pid);
            }
            if (started_child) {
                for (const auto& [pid, child] : r.children) {
                    if (child.tag == tag) {
                        kill_tree(pid, child.leads_group);
                    }
                }
            }
            // Not the reaper of its orphans, this process has none to look for: they went to
            // init, out of reach. Killing one may orphan the children of another, hence rounds.
            if (started_child && is_subreaper()) {
                const std::string marker = tag_marker(tag);
                std::vector<pid_t> orphans;
                for (int round = 0; round < kOrphanRounds; ++round) {
                    bool found = false;
                    for (const pid_t pid : children_of_this_process()) {
                        // A zombie's environment reads empty, so it carries no mark.
                        if (r.children.count(pid) != 0 ||
                            std::find(orphans.begin(), orphans.end(), pid) != orphans.end() ||
                            !started_with_variable(pid, marker)) {
                            continue;
                        }
                        kill_tree(pid, false);
                        orphans.push_back(pid);
                        found = true;
                    }
                    if (!found) {
                        break;
                    }
                }
            }
        }
        const auto deadline = std::chrono::steady_clock::now() + kEndWait;
        for (const pid_t pid : forked) {
            wait_for_end(pid, deadline);
            int status = 0;
            while (::waitpid(pid, &status, WNOHANG | __WALL) < 0 && errno == EINTR) {
            }
        }
    } catch (const std::bad_alloc&) {
        // The tag's children still end with the run.
    }
}

std::uint64_t thread_child_tag() noexcept {
    return t_child_tag;
}

void terminate_children_tagged(std::uint64_t tag) noexcept {
    stop_children_tagged(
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
    stop_children_tagged(tag, kill_tree);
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
