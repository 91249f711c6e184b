// The snapshot reads everything it needs first (the process listing, then each process of the
// group, then the lock table) and only then words it, so that what it says of one process holds
// for the same moment as what it says of another, as near as /proc allows.
#include "process_snapshot.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "lock_table.h"
#include "proc_text.h"

namespace process {
namespace {

// Bounds, so that a group that forks wildly or holds thousands of files still costs little.
constexpr std::size_t kMostProcesses = 64;
constexpr std::size_t kMostDescriptors = 1024;  // looked at per process
constexpr std::size_t kMostFilesShown = 16;     // listed per process
constexpr std::size_t kCommandLineBytes = 200;
constexpr std::size_t kSmallFileBytes = 4096;
constexpr std::size_t kLockTableBytes = 1 << 20;

std::string proc_path(pid_t pid, const char* what) {
    return "/proc/" + std::to_string(pid) + "/" + what;
}

// The start of a /proc file, at most `limit` bytes; empty when it cannot be read.
std::string read_file(const std::string& path, std::size_t limit = kSmallFileBytes) {
    // Close-on-exec keeps this descriptor out of a child that another thread may start meanwhile.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char buffer[4096];
    // One read may return less than the whole file, so reading goes on until the end, an error or
    // the limit; what was read before an error is kept.
    while (text.size() < limit) {
        // The smaller size keeps the total within `limit`: with 128 the first read asks for 128
        // bytes, with 64 KiB each asks for at most 4096.
        const ssize_t count = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

// readlink adds no terminating NUL, so the string is built from the returned count. A link that is
// gone or may not be read gives nullopt.
std::optional<std::string> read_link(const std::string& path) {
    char buffer[4096];
    const ssize_t count = ::readlink(path.c_str(), buffer, sizeof buffer);
    if (count <= 0) {
        return std::nullopt;
    }
    return std::string(buffer, static_cast<std::size_t>(count));
}

// The value of HOME in /proc/<pid>/environ, empty when it has none.
std::string home_of(pid_t pid) {
    const std::string environ = read_file(proc_path(pid, "environ"), 64 * 1024);
    for (std::size_t at = 0; at < environ.size();) {
        std::size_t end = environ.find('\0', at);
        if (end == std::string::npos) {
            end = environ.size();
        }
        // The test is made at the start of an entry, so "MYHOME=" does not match. For
        // "A=1\0HOME=/h\0" the second entry has at = 4 and end = 11, and substr(9, 2) gives "/h".
        // The first HOME wins.
        if (environ.compare(at, 5, "HOME=") == 0) {
            return environ.substr(at + 5, end - at - 5);
        }
        at = end + 1;
    }
    return {};
}

std::string command_line_of(pid_t pid, const std::string& name) {
    std::string text = command_line_text(read_file(proc_path(pid, "cmdline")), kCommandLineBytes);
    // A zombie, or a process that is execing, shows no arguments: its name stands in.
    return text.empty() ? "[" + visible_text(name) + "]" : text;
}

struct Descriptor {
    int fd = 0;
    FdTarget target;
};

// What gather() collects about one process, kept so that the describing methods can refer from one
// process to another.
struct ProcessFacts {
    pid_t pid = 0;
    StatFields stat;
    std::string command_line;
    // The kernel function the process sleeps in, cut at the first newline; describe() takes empty
    // or "0" as not sleeping in a known one.
    std::string wchan;
    // In ascending order of number; left empty for a zombie.
    std::vector<Descriptor> descriptors;
    bool adopted = false;  // an orphan this process took in
    // The home of the root whose tree the process was found in, not one read from its own
    // environment; an adopted orphan counts as such a root.
    std::string home;
};

// Lists /proc/<pid>/fd and parses where each link points. A process that is gone, or whose folder
// may not be read, gives an empty list, the same as one with nothing open.
std::vector<Descriptor> descriptors_of(pid_t pid) {
    std::vector<Descriptor> descriptors;
    const std::string folder = proc_path(pid, "fd");
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) {
        return descriptors;
    }
    std::size_t seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Drops "." and "..", which do not parse as numbers.
        if (end == entry->d_name || *end != '\0') {
            continue;
        }
        // Counted before the link is read, so entries whose link fails also use up the bound and
        // the work stays limited.
        if (++seen > kMostDescriptors) {
            break;
        }
        // A descriptor closed since the folder was listed has no link any more and is left out.
        if (std::optional<std::string> link = read_link(folder + "/" + entry->d_name)) {
            descriptors.push_back({static_cast<int>(fd), parse_fd_link(*link)});
        }
    }
    ::closedir(dir);
    // readdir promises no order; sorting makes the report list files by descriptor number.
    std::sort(descriptors.begin(), descriptors.end(),
              [](const Descriptor& a, const Descriptor& b) { return a.fd < b.fd; });
    return descriptors;
}

// "~/rest" for a path inside `home`, "~" for the home itself, the path as it is otherwise.
std::string shown_path(const std::string& path, const std::string& home) {
    // A matching prefix is not enough. With home "/tmp/h", "/tmp/h" becomes "~" and "/tmp/h/a"
    // becomes "~/a", but "/tmp/h2" passes this test and comes back unchanged, because the
    // character after the prefix is no slash.
    if (home.empty() || path.compare(0, home.size(), home) != 0) {
        return path;
    }
    if (path.size() == home.size()) {
        return "~";
    }
    if (path[home.size()] == '/') {
        return "~" + path.substr(home.size());
    }
    return path;
}

// Relies on shown_path() changing exactly the paths it finds in the home; with an empty home
// nothing is inside.
bool inside(const std::string& path, const std::string& home) {
    return shown_path(path, home) != path;
}

// The home in a command line (made visible already) shown as "~", wherever it starts a word or
// a path.
std::string shown_command_line(std::string text, const std::string& raw_home) {
    // An empty search string would match at every position.
    if (raw_home.empty()) {
        return text;
    }
    // The text has been through visible_text() already, so the home must take the same form or an
    // escaped character in it would never match.
    const std::string home = visible_text(raw_home);
    for (std::size_t at = text.find(home); at != std::string::npos; at = text.find(home, at)) {
        const std::size_t after = at + home.size();
        const bool starts_word = at == 0 || text[at - 1] == ' ' || text[at - 1] == '=';
        const bool ends_path = after == text.size() || text[after] == '/' || text[after] == ' ';
        // Both ends must be path or word limits: with home "/tmp/h", "cat /tmp/h/a --x=/tmp/h"
        // becomes "cat ~/a --x=~", while "/tmp/h2" and "/x/tmp/h" stay as they are.
        if (starts_word && ends_path) {
            text.replace(at, home.size(), "~");
            // The search resumes behind the "~" just written, or behind the rejected match in the
            // other branch, so each round moves forward and the loop ends.
            at += 1;
        } else {
            at = after;
        }
    }
    return text;
}

double seconds_since_boot() {
    // The first number in the file is the uptime in seconds, and strtod stops at the space after
    // it. 0.0 stands for unknown, and describe() then leaves out the running time.
    const std::string uptime = read_file("/proc/uptime", 128);
    return uptime.empty() ? 0.0 : std::strtod(uptime.c_str(), nullptr);
}

// The calls a process blocked on a pipe is in, and which way each moves data.
std::optional<bool> syscall_writes(long number) {
    // All six calls take the descriptor as their first argument, which lets describe_pipe_wait()
    // use that argument as the fd. For another call nullopt says that neither the direction nor
    // the fd can be told.
    switch (number) {
        case SYS_read:
        case SYS_readv:
        case SYS_pread64:
            return false;
        case SYS_write:
        case SYS_writev:
        case SYS_pwrite64:
            return true;
        default:
            return std::nullopt;
    }
}

// The constructor lists the processes and gathers the facts of the group; describe() turns them
// into text. The lock table, the uptime, and the current call and descriptor modes of a process on
// a pipe are read during describe().
class Snapshot {
  public:
    Snapshot(const std::vector<SnapshotRoot>& roots, const std::vector<pid_t>& recorded)
        : self_(::getpid()) {
        // Must come first: gather() finds the trees in the stats_ map filled here.
        list_processes();
        gather(roots, recorded);
    }

    std::string describe() {
        // No root was in the listing and no orphan matched, so the caller gets an empty string
        // rather than a heading without content.
        if (group_.empty()) {
            return {};
        }
        const std::vector<LockWait> waits =
            lock_waits(parse_lock_table(read_file("/proc/locks", kLockTableBytes)));
        const double now = seconds_since_boot();
        const long ticks = ::sysconf(_SC_CLK_TCK);
        std::string out;
        std::set<std::string> homes;
        for (const ProcessFacts& p : group_) {
            // insert() reports whether the home is new, so processes sharing one home yield a
            // single line.
            if (!p.home.empty() && homes.insert(p.home).second) {
                out += "  ~ is the home they were given: " + visible_text(p.home) + "\n";
            }
        }
        for (const ProcessFacts& p : group_) {
            out += "  pid " + std::to_string(p.pid) + ": " +
                   shown_command_line(p.command_line, p.home) + "\n";
            std::string parent = std::to_string(p.stat.parent);
            if (p.stat.parent == self_) {
                parent = p.adopted ? "this process, which adopted it when its parent ended"
                                   : "this process";
            }
            add_field(out, "parent", parent);
            // A session is named by the pid of its leader, so equal numbers mean the process leads
            // its own.
            if (p.stat.session == p.pid) {
                add_field(out, "session", "its own");
            }
            std::string state = state_words(p.stat.state);
            if (!p.wchan.empty() && p.wchan != "0") {
                state += ", in " + visible_text(p.wchan);
            }
            add_field(out, "state", state);
            // Start ticks divided by ticks per second give the start in seconds after boot: 12345
            // ticks at 100 per second is 123.45, and with an uptime of 130.00 the process has run
            // 6.55 s. The max keeps rounding from showing a negative time.
            if (ticks > 0 && now > 0) {
                const double up =
                    std::max(0.0, now - static_cast<double>(p.stat.start_ticks) / ticks);
                char text[32];
                std::snprintf(text, sizeof text, "%.2f s", up);
                add_field(out, "running", text);
            }
            add_open_files(out, p);
            for (const LockWait& wait : waits) {
                if (wait.waiter.pid == p.pid) {
                    out += "    " + describe_lock_wait(wait, p) + "\n";
                }
            }
            if (std::string pipe = describe_pipe_wait(p); !pipe.empty()) {
                out += "    " + pipe + "\n";
            }
        }
        if (truncated_) {
            out += "  ... more processes not shown\n";
        }
        return out;
    }

  private:
    static void add_field(std::string& out, std::string_view label, const std::string& value) {
        out += "    ";
        out += label;
        out += ':';
        // Pads so that values line up: "state" gets 4 spaces and "session" 2, and both values
        // start after 14 characters. The subtraction is unsigned, so a label must have at most
        // nine characters or it wraps to a huge count.
        out.append(std::max<std::size_t>(1, 9 - label.size()), ' ');
        out += value;
        out += '\n';
    }

    void list_processes() {
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) {
            return;
        }
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            // Keeps the numeric names, which are the processes; other entries of /proc are
            // skipped.
            if (end == entry->d_name || *end != '\0' || pid <= 0) {
                continue;
            }
            // A process that ended after its entry was listed gives no text to parse and so never
            // enters stats_.
            if (std::optional<StatFields> stat =
                    parse_stat(read_file(proc_path(static_cast<pid_t>(pid), "stat"), 1024))) {
                stats_[static_cast<pid_t>(pid)] = std::move(*stat);
            }
        }
        ::closedir(proc);
    }

    void gather(const std::vector<SnapshotRoot>& roots, const std::vector<pid_t>& recorded) {
        // Parents come before their children, each tree after its root.
        std::vector<std::pair<pid_t, bool>> order;  // pid, adopted
        std::map<pid_t, std::string> homes;
        std::set<pid_t> taken;
        // Adds a root and its descendants breadth first, using `order` both as the result and as
        // the queue. A root that is not in the listing, or that an earlier tree already holds,
        // adds nothing, so the first tree to reach a process decides its home.
        auto add_tree = [&](pid_t root, const std::string& home, bool adopted) {
            if (stats_.count(root) == 0 || !taken.insert(root).second) {
                return;
            }
            // The walk starts at this root's own place, so trees added earlier are not searched
            // again.
            std::size_t next = order.size();
            order.push_back({root, adopted});
            homes[root] = home;
            // The vector grows inside the loop, so it is walked by index; an iterator would be
            // invalidated by push_back. With 11 a child of 10 and 12 a child of 11, root 10 gives
            // 10, 11, 12.
            for (; next < order.size(); ++next) {
                for (const auto& [pid, stat] : stats_) {
                    // The parent test must stay first: insert() marks the pid as taken, and would
                    // otherwise do so for unrelated processes.
                    if (stat.parent == order[next].first && taken.insert(pid).second) {
                        order.push_back({pid, false});
                        homes[pid] = home;
                    }
                }
            }
        };
        std::set<std::string> group_homes;
        for (const SnapshotRoot& root : roots) {
            add_tree(root.pid, root.home, false);
            // An empty home is kept out of the set, because home_of() also returns empty for a
            // process without HOME and would then match it.
            if (!root.home.empty()) {
                group_homes.insert(root.home);
            }
        }
        // An orphan of the group is known by the home it inherited.
        if (!group_homes.empty()) {
            for (const auto& [pid, stat] : stats_) {
                // The cheap tests come before home_of(), so an environment is read just for
                // children of this process that are alive, not yet in a tree and not recorded.
                if (stat.parent != self_ || stat.state == 'Z' || taken.count(pid) != 0 ||
                    std::find(recorded.begin(), recorded.end(), pid) != recorded.end()) {
                    continue;
                }
                const std::string home = home_of(pid);
                if (group_homes.count(home) != 0) {
                    add_tree(pid, home, true);
                }
            }
        }
        for (const auto& [pid, adopted] : order) {
            // Tested before adding, so exactly 64 processes are not reported as cut off; a 65th is
            // what sets the flag.
            if (group_.size() == kMostProcesses) {
                truncated_ = true;
                break;
            }
            ProcessFacts facts;
            facts.pid = pid;
            // Pids in `order` all come from stats_, so this lookup finds an entry and never
            // creates one.
            facts.stat = stats_[pid];
            facts.adopted = adopted;
            facts.home = homes[pid];
            facts.command_line = command_line_of(pid, facts.stat.name);
            std::string wchan = read_file(proc_path(pid, "wchan"), 128);
            facts.wchan = wchan.substr(0, wchan.find('\n'));
            // A zombie has already closed its files, so there is nothing to list.
            if (facts.stat.state != 'Z') {
                facts.descriptors = descriptors_of(pid);
            }
            group_.push_back(std::move(facts));
        }
    }

    void add_open_files(std::string& out, const ProcessFacts& p) const {
        std::size_t shown = 0;
        std::size_t more = 0;
        for (const Descriptor& d : p.descriptors) {
            if (d.target.kind != FdTarget::Kind::path || !inside(d.target.path, p.home)) {
                continue;
            }
            // Files past the sixteenth are counted but not listed: 20 files in the home give 16
            // lines and "... and 4 more".
            if (shown == kMostFilesShown) {
                ++more;
                continue;
            }
            add_field(out, shown == 0 ? "open" : "",
                      "fd " + std::to_string(d.fd) + " " +
                          visible_text(shown_path(d.target.path, p.home)));
            ++shown;
        }
        if (more != 0) {
            add_field(out, "", "... and " + std::to_string(more) + " more");
        }
    }

    // The returned pointer stays valid because group_ does not change once the constructor is
    // done. Null means the process is not among those described.
    const ProcessFacts* member(pid_t pid) const {
        for (const ProcessFacts& p : group_) {
            if (p.pid == pid) {
                return &p;
            }
        }
        return nullptr;
    }

    // The path of the file with this device and inode, from the descriptors of `pid`.
    std::optional<std::string> path_of(pid_t pid, const LockEntry& lock) const {
        const ProcessFacts* p = member(pid);
        // A process outside the group has no gathered descriptors, so they are read now; `own`
        // keeps them alive for the reference below.
        const std::vector<Descriptor> own =
            p != nullptr ? std::vector<Descriptor>{} : descriptors_of(pid);
        const std::vector<Descriptor>& descriptors = p != nullptr ? p->descriptors : own;
        for (const Descriptor& d : descriptors) {
            if (d.target.kind != FdTarget::Kind::path) {
                continue;
            }
            struct stat info {};
            const std::string link = proc_path(pid, "fd") + "/" + std::to_string(d.fd);
            // stat follows the /proc link to the open file itself, so the match does not depend on
            // the path still leading there. The device is compared too, as inode numbers are
            // unique only within one file system.
            if (::stat(link.c_str(), &info) == 0 && info.st_ino == lock.inode &&
                ::major(info.st_dev) == lock.major && ::minor(info.st_dev) == lock.minor) {
                return d.target.path;
            }
        }
        return std::nullopt;
    }

    // `home` is the one of the process that waits on `pid`, whose paths are the ones that count.
    std::string who(pid_t pid, const std::string& home) const {
        if (pid == self_) {
            return "this process";
        }
        if (const ProcessFacts* p = member(pid)) {
            return "pid " + std::to_string(pid) + " (" +
                   shown_command_line(p->command_line, p->home) + ")";
        }
        const auto found = stats_.find(pid);
        // A pid missing from the listing made at the start is reported as ended.
        if (found == stats_.end()) {
            return "pid " + std::to_string(pid) + " (ended)";
        }
        // No home was gathered for an outsider, so its command line is read now and shortened with
        // the home of the waiting process.
        return "pid " + std::to_string(pid) + " (" +
               shown_command_line(command_line_of(pid, found->second.name), home) + ")";
    }

    std::string describe_lock_wait(const LockWait& wait, const ProcessFacts& waiter) const {
        // The waiter must have the file open to ask for its lock, so its descriptors are tried
        // first; the blocker's are the fallback, and the device and inode numbers the last resort.
        std::optional<std::string> path = path_of(wait.waiter.pid, wait.waiter);
        if (!path && wait.blocker.pid > 0) {
            path = path_of(wait.blocker.pid, wait.blocker);
        }
        char device[64];
        std::snprintf(device, sizeof device, "%02x:%02x:%llu", wait.waiter.major, wait.waiter.minor,
                      static_cast<unsigned long long>(wait.waiter.inode));
        std::string text = std::string("waits for a ") + (wait.waiter.write ? "write" : "read") +
                           " lock on " +
                           (path ? visible_text(shown_path(*path, waiter.home))
                                 : "the file " + std::string(device));
        // Such a lock belongs to an open file that several processes may share, so there is no pid
        // to name.
        if (wait.blocker.pid <= 0) {
            return text + " held through an open file description, by no single process";
        }
        text += std::string(" held by ") + who(wait.blocker.pid, waiter.home);
        if (wait.blocker.pid == self_) {
            return text;
        }
        return text + (member(wait.blocker.pid) != nullptr ? ", a process of this test"
                                                           : ", not a process of this test");
    }

    // The access mode of a descriptor: true when it can write.
    static std::optional<bool> writes(pid_t pid, int fd) {
        const std::optional<int> flags = parse_fdinfo_flags(
            read_file(proc_path(pid, "fdinfo") + "/" + std::to_string(fd), 1024));
        if (!flags) {
            return std::nullopt;
        }
        // The access mode is a field of values, not single bits, and O_RDONLY is 0, so it has to
        // be masked out and compared. O_RDWR counts as able to write.
        return (*flags & O_ACCMODE) != O_RDONLY;
    }

    std::string describe_pipe_wait(const ProcessFacts& p) const {
        if (p.wchan.find("pipe") == std::string::npos) {
            return {};
        }
        // Three states: writing, reading, or unset when neither the wait channel nor the call
        // tells.
        std::optional<bool> writing;
        if (p.wchan.find("write") != std::string::npos) {
            writing = true;
        } else if (p.wchan.find("read") != std::string::npos) {
            writing = false;
        }
        std::optional<int> fd;
        if (std::optional<SyscallLine> call =
                parse_syscall(read_file(proc_path(p.pid, "syscall"), 512))) {
            if (std::optional<bool> call_writes = syscall_writes(call->number)) {
                // The direction named by the wait channel wins; the call fills it in when that
                // name has none.
                writing = writing.value_or(*call_writes);
                fd = static_cast<int>(call->first_argument);
            }
        }
        std::string text = "blocked ";
        // `!writing` asks whether the direction is unknown, and `*writing` which one it is.
        text += !writing ? "on a pipe" : *writing ? "writing to a pipe" : "reading from a pipe";
        std::optional<std::uint64_t> inode;
        if (fd) {
            text += " (fd " + std::to_string(*fd) + ")";
            for (const Descriptor& d : p.descriptors) {
                if (d.fd == *fd && d.target.kind == FdTarget::Kind::pipe) {
                    inode = d.target.inode;
                }
            }
        }
        // Without the pipe's inode and a direction the other end cannot be looked for, so the text
        // ends here.
        if (!inode || !writing) {
            return text;
        }
        // The other end: every descriptor on the same pipe that moves data the other way, among
        // the processes described or in this process.
        std::vector<std::string> holders;
        auto look_at = [&](pid_t pid, const std::vector<Descriptor>& descriptors) {
            for (const Descriptor& d : descriptors) {
                // An unreadable mode gives nullopt, which equals neither true nor false, so that
                // descriptor is not counted as the other end.
                if (d.target.kind == FdTarget::Kind::pipe && d.target.inode == *inode &&
                    writes(pid, d.fd) == !*writing) {
                    holders.push_back(who(pid, p.home));
                    // One matching descriptor is enough; a process with several copies of the end
                    // is named once.
                    return;
                }
            }
        };
        // The waiting process is looked at too: a reader that still holds the write end of its own
        // pipe keeps end of file from ever arriving, and is named here.
        for (const ProcessFacts& other : group_) {
            look_at(other.pid, other.descriptors);
        }
        look_at(self_, descriptors_of(self_));
        const std::string end = *writing ? "its read end" : "its write end";
        if (holders.empty()) {
            return text + ", and no process of this test holds " + end;
        }
        text += ", " + end + " held by ";
        for (std::size_t i = 0; i < holders.size(); ++i) {
            // Joins the names as "a", "a and b" or "a, b and c".
            text += (i == 0 ? "" : i + 1 == holders.size() ? " and " : ", ") + holders[i];
        }
        return text;
    }

    pid_t self_;
    // Ordered by pid, so children of one parent are described in ascending order.
    std::map<pid_t, StatFields> stats_;
    std::vector<ProcessFacts> group_;
    bool truncated_ = false;
};

}  // namespace

std::string describe_processes(const std::vector<SnapshotRoot>& roots,
                               const std::vector<pid_t>& recorded) {
    // The snapshot lives for this one call, so each description starts from a new listing.
    return Snapshot(roots, recorded).describe();
}

}  // namespace process
