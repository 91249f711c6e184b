// Listing, reading and removing inbox message files.
#include "inbox.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

#include "failure.h"

namespace zib {

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;
// How long an empty message file is taken for one that its writer has only just created.
constexpr std::int64_t kFreshNanoseconds = 2 * kSecond;
// How long a draft of deliver's whose writer is gone is left alone. Between making its draft and
// naming it a deliver writes and flushes at most 1 MiB and waits for the perch lock (15 s at
// most): a minute is far beyond that. The writer's pid alone cannot tell, for a deliver in
// another pid namespace that shares the inbox looks gone from here: the age keeps a draft that is
// still being written from being removed under its writer. A pid taken again by another process
// only keeps a draft longer.
constexpr std::int64_t kAbandonedDraftNanoseconds = 60 * kSecond;
// How many drafts one listing looks at, each with a kill(2) and, for a writer that is gone, a stat
// and an unlink. An unlink may wait for the disk (milliseconds, where freed blocks are discarded
// at once), and the prompt waits for hook-check: a few drafts per prompt keep that wait short,
// and a killed deliver leaves one draft, so the leftovers of a rare kill go at the next prompt.
constexpr int kMaxDraftsLookedAt = 8;
// How far a file's time may lie ahead of the clock and still count as just now: file times and
// the clock are read at different grains, a tick apart at most. A file further in the future
// (the clock was set back since it was written) is taken as old, so that nothing waits for the
// clock to catch up.
constexpr std::int64_t kClockSlackNanoseconds = kSecond / 10;

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * kSecond + time.tv_nsec;
}

// Whether a file changed at the given wall-clock time is less than bound old. However the clock
// moves, a file is taken for recent no longer than bound and the slack.
bool is_recent(const timespec& changed, std::int64_t bound) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        return false;
    }
    const std::int64_t age = nanoseconds(now) - nanoseconds(changed);
    return age >= -kClockSlackNanoseconds && age < bound;
}

}  // namespace

Inbox::Inbox(const Perch& perch) : path_(perch.file_path(kInboxDirectory)) {
    const int fd = open_directory_at(perch.fd(), kInboxDirectory);
    if (fd < 0) {
        if (errno == ENOENT) {
            return;
        }
        throw_system_error("cannot open inbox " + path_, errno);
    }
    directory_ = ::fdopendir(fd);
    if (directory_ == nullptr) {
        const int err = errno;
        ::close(fd);
        throw_system_error("cannot open inbox " + path_, err);
    }
}

Inbox::~Inbox() {
    if (directory_ != nullptr) {
        ::closedir(directory_);
    }
}

std::vector<InboxFile> Inbox::list() const {
    std::vector<InboxFile> files;
    if (directory_ == nullptr) {
        return files;
    }
    ::rewinddir(directory_);
    int drafts_looked_at = 0;
    errno = 0;
    while (const dirent* entry = ::readdir(directory_)) {
        if (auto name = parse_inbox_name(entry->d_name)) {
            files.push_back(InboxFile{entry->d_name, std::move(*name), entry->d_type});
        } else if (entry->d_name[0] == '.' && drafts_looked_at < kMaxDraftsLookedAt &&
                   (entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)) {
            if (const auto writer = parse_draft_writer(entry->d_name)) {
                ++drafts_looked_at;
                remove_if_abandoned(entry->d_name, *writer);
                errno = 0;
            }
        }
    }
    if (errno != 0) {
        throw_system_error("cannot read inbox " + path_, errno);
    }
    std::sort(files.begin(), files.end(), [](const InboxFile& a, const InboxFile& b) {
        if (inbox_order_less(a.name, b.name)) {
            return true;
        }
        // Equal stamps and numbers written with different leading zeros: keep a fixed order.
        return !inbox_order_less(b.name, a.name) && a.file_name < b.file_name;
    });
    return files;
}

bool Inbox::has_message_files() const {
    if (directory_ == nullptr) {
        return false;
    }
    ::rewinddir(directory_);
    errno = 0;
    while (const dirent* entry = ::readdir(directory_)) {
        if ((entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN) &&
            parse_inbox_name(entry->d_name)) {
            return true;
        }
    }
    if (errno != 0) {
        throw_system_error("cannot read inbox " + path_, errno);
    }
    return false;
}

namespace {

// Whether another process holds a lock on the open file: a writer that locks its file while it
// writes (flock, or a POSIX or open-file-description write lock) is not done yet.
bool is_locked_by_writer(int fd) {
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK;
    }
    ::flock(fd, LOCK_UN);
    struct flock probe {};
    probe.l_type = F_RDLCK;
    probe.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

// What an entry is, in words, when it is not a regular file; nothing for a regular file.
const char* not_a_file_kind(mode_t mode) {
    if (S_ISREG(mode)) {
        return nullptr;
    }
    return S_ISDIR(mode)    ? "a directory"
           : S_ISLNK(mode)  ? "a symbolic link"
           : S_ISFIFO(mode) ? "a FIFO"
           : S_ISSOCK(mode) ? "a socket"
                            : "a device";
}

}  // namespace

Inbox::Read Inbox::read(const InboxFile& file, Message& message) const {
    const std::string path = path_ + "/" + file.file_name;
    auto skip = [&](const std::string& why) {
        warn("skipping inbox file " + path + ": " + why);
        return Read::skipped;
    };
    auto set_aside = [&](const char* kind) {
        move_aside(file, kNotAMessageSuffix,
                   "inbox entry " + path + " is " + kind + ", not a message file");
        return Read::skipped;
    };
    const int dir = ::dirfd(directory_);
    // Whatever the listing says is no regular file is never opened: opening a device or a FIFO
    // can have effects of its own.
    if (file.type != DT_REG) {
        struct stat info {};
        if (file.type != DT_UNKNOWN) {
            info.st_mode = DTTOIF(file.type);
        } else if (::fstatat(dir, file.file_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return errno == ENOENT ? Read::gone : skip(error_text(errno));
        }
        if (const char* kind = not_a_file_kind(info.st_mode)) {
            return set_aside(kind);
        }
    }
    // O_NONBLOCK keeps a FIFO put in place since the listing from hanging the hook.
    UniqueFd fd(
        ::openat(dir, file.file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        const int err = errno;
        return err == ENOENT  ? Read::gone
               : err == ELOOP ? set_aside("a symbolic link")
                              : skip(error_text(err));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return skip(error_text(errno));
    }
    if (const char* kind = not_a_file_kind(info.st_mode)) {
        return set_aside(kind);
    }
    if (is_locked_by_writer(fd.get()) ||
        (info.st_size == 0 && is_recent(info.st_mtim, kFreshNanoseconds))) {
        return Read::being_written;
    }
    std::string content;
    const int err = read_regular_file(fd.get(), static_cast<std::size_t>(info.st_size),
                                      kMaxInboxFileBytes, content);
    if (err == EFBIG) {
        move_aside(file, kTooLargeSuffix,
                   "inbox file " + path + " is larger than " + std::to_string(kMaxInboxFileBytes) +
                       " bytes");
        return Read::skipped;
    }
    if (err != 0) {
        return skip(error_text(err));
    }
    auto parsed = parse_inbox_content(content);
    message.sender = std::move(parsed.sender);
    message.body = std::move(parsed.body);
    return Read::message;
}

void Inbox::move_aside(const InboxFile& file, const char* suffix, const std::string& why) const {
    const int dir = ::dirfd(directory_);
    // Never over another entry: a name taken already gets a number.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string aside = file.file_name + suffix;
        if (attempt > 0) {
            aside += "." + std::to_string(attempt);
        }
        if (::renameat2(dir, file.file_name.c_str(), dir, aside.c_str(), RENAME_NOREPLACE) == 0) {
            warn(why + "; moved it aside to " + path_ + "/" + aside);
            return;
        }
        if (errno == ENOENT) {
            return;  // taken meanwhile
        }
        if (errno != EEXIST) {
            warn(why + "; cannot move it aside: " + error_text(errno));
            return;
        }
    }
    warn(why + "; cannot move it aside: too many entries of that name");
}

void Inbox::remove_if_abandoned(const char* draft, pid_t writer) const {
    // Only a writer that is gone for sure: a process of another user answers EPERM.
    if (::kill(writer, 0) == 0 || errno != ESRCH) {
        return;
    }
    const int dir = ::dirfd(directory_);
    struct stat info {};
    if (::fstatat(dir, draft, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
        is_recent(info.st_mtim, kAbandonedDraftNanoseconds)) {
        return;
    }
    // A draft is no message: its deliver never said it was stored. One that cannot be removed
    // (another user's, in an inbox with the sticky bit) is tried again at the next hook-check.
    (void)::unlinkat(dir, draft, 0);
}

void Inbox::remove(const InboxFile& file) const {
    if (::unlinkat(::dirfd(directory_), file.file_name.c_str(), 0) != 0 && errno != ENOENT) {
        const int err = errno;
        warn("cannot remove delivered inbox file " + path_ + "/" + file.file_name + ": " +
             error_text(err) + "; it will be delivered again");
    }
}

void Inbox::sync() const {
    if (directory_ != nullptr && ::fsync(::dirfd(directory_)) != 0) {
        const int err = errno;
        warn("cannot flush inbox " + path_ + ": " + error_text(err) +
             "; a power cut may show its delivered messages again");
    }
}

}  // namespace zib
