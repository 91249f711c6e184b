// Writing a message file into an inbox and giving it its name.
#include "inbox_draft.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "failure.h"
#include "inbox_text.h"
#include "ordering.h"

namespace zib {

namespace {

// How many files one nanosecond's stamp may number before storing gives up.
constexpr unsigned kMaxNumber = 100000;

// The wall-clock time in nanoseconds since the Unix epoch, in decimal.
std::string stamp_now() {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) {
        now = timespec{};
    }
    char nanoseconds[16];
    std::snprintf(nanoseconds, sizeof nanoseconds, "%09ld", static_cast<long>(now.tv_nsec));
    return std::to_string(now.tv_sec) + nanoseconds;
}

}  // namespace

mode_t shared_message_mode(mode_t inbox_mode) {
    const mode_t own = S_IRUSR | S_IWUSR;
    if ((inbox_mode & S_IROTH) != 0) {
        return own | S_IRGRP | S_IROTH;
    }
    if ((inbox_mode & S_IRGRP) != 0) {
        return own | S_IRGRP;
    }
    return own;
}

bool inbox_owner_can_read(const struct stat& inbox, const struct stat& file) {
    if (file.st_uid == inbox.st_uid) {
        return (file.st_mode & S_IRUSR) != 0;
    }
    if (file.st_gid == inbox.st_gid) {
        return (file.st_mode & S_IRGRP) != 0;
    }
    return (file.st_mode & S_IRGRP) != 0 && (file.st_mode & S_IROTH) != 0;
}

void InboxDraft::open_inbox(const Perch& perch) {
    const std::string what = "cannot store the message in " + inbox_path_;
    // Only a path: deliver names files in the inbox but never lists it, and an inbox that lets
    // others write but not read is theirs to deliver to.
    const auto open_path = [&] {
        return UniqueFd(
            ::openat(perch.fd(), kInboxDirectory, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    inbox_ = open_path();
    if (!inbox_.valid() && errno == ENOENT) {
        if (::mkdirat(perch.fd(), kInboxDirectory, 0700) != 0 && errno != EEXIST) {
            throw_system_error(what, errno);
        }
        inbox_ = open_path();
        // An inbox made in another user's perch is given to that user, who must read it, or
        // it is taken back.
        struct stat perch_info {};
        struct stat inbox_info {};
        if (inbox_.valid() && ::fstat(perch.fd(), &perch_info) == 0 &&
            ::fstat(inbox_.get(), &inbox_info) == 0 && inbox_info.st_uid != perch_info.st_uid &&
            inbox_info.st_uid == ::geteuid() &&
            ::fchownat(inbox_.get(), "", perch_info.st_uid, perch_info.st_gid, AT_EMPTY_PATH) !=
                0) {
            inbox_ = UniqueFd();
            (void)::unlinkat(perch.fd(), kInboxDirectory, AT_REMOVEDIR);
            throw_failure(what + ": there is none, and only the perch's owner (uid " +
                          std::to_string(perch_info.st_uid) + ") may make it");
        }
    }
    if (!inbox_.valid()) {
        if (errno == ELOOP || errno == ENOTDIR) {
            throw_failure("inbox " + inbox_path_ +
                          " is not a directory (a symbolic link is refused)");
        }
        throw_system_error(what, errno);
    }
}

void InboxDraft::share_with_inbox_owner(const struct stat& inbox) {
    const std::string what = "cannot store the message in " + inbox_path_;
    if (::fchown(file_.get(), inbox.st_uid, inbox.st_gid) == 0) {
        return;
    }
    const mode_t mode = shared_message_mode(inbox.st_mode);
    if ((mode & S_IROTH) == 0 && (mode & S_IRGRP) != 0) {
        // Allowed where the sender is in the inbox's group.
        (void)::fchown(file_.get(), static_cast<uid_t>(-1), inbox.st_gid);
    }
    struct stat file {};
    if (::fchmod(file_.get(), mode) != 0 || ::fstat(file_.get(), &file) != 0) {
        throw_system_error(what, errno);
    }
    if (inbox_owner_can_read(inbox, file)) {
        return;
    }
    const std::string owner = "uid " + std::to_string(inbox.st_uid);
    const std::string sender = "uid " + std::to_string(::geteuid());
    throw_failure(what + ": its owner (" + owner + ") could not read a message from " + sender +
                  ((mode & S_IRGRP) != 0
                       ? ", who is not in the inbox's group (gid " + std::to_string(inbox.st_gid) +
                             ") and may not give it the file"
                       : ": the inbox lets neither its group nor others read it"));
}

InboxDraft::InboxDraft(const Perch& perch, std::string_view content, bool strict)
    : inbox_path_(perch.file_path(kInboxDirectory)) {
    const std::string what = "cannot store the message in " + inbox_path_;
    open_inbox(perch);
    one_flush_ = !strict && orders_data_before_names(inbox_.get());
    struct stat inbox {};
    if (::fstat(inbox_.get(), &inbox) != 0) {
        throw_system_error(what, errno);
    }

    file_ = UniqueFd(::openat(inbox_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
    if (!file_.valid()) {
        // A file system that cannot make an unnamed file gets a name that readers pass over.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            throw_system_error(what, errno);
        }
        draft_name_ = format_draft_name(::getpid(), stamp_now());
        file_ = UniqueFd(::openat(inbox_.get(), draft_name_.c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file_.valid()) {
            const int err = errno;
            draft_name_.clear();
            throw_system_error(what, err);
        }
    }
    if (inbox.st_uid != ::geteuid()) {
        try {
            share_with_inbox_owner(inbox);
        } catch (const Failure&) {
            // No destructor runs for a constructor that throws.
            if (!draft_name_.empty()) {
                (void)::unlinkat(inbox_.get(), draft_name_.c_str(), 0);
            }
            throw;
        }
    }
    int err = write_all(file_.get(), content);
    // The data on the disk before the name: what a crash leaves under the name is whole.
    if (err == 0) {
        err = put_data_on_disk();
    }
    if (err != 0) {
        // No destructor runs for a constructor that throws.
        if (!draft_name_.empty()) {
            (void)::unlinkat(inbox_.get(), draft_name_.c_str(), 0);
        }
        throw_system_error(what, err);
    }
}

int InboxDraft::put_data_on_disk() {
#ifdef ZIB_TEST_SKIP_DATA_SYNC
    // A deliberately broken build for the crash-state test, which must catch it.
    return 0;
#endif
    if (!one_flush_) {
        return ::fdatasync(file_.get()) == 0 ? 0 : errno;
    }
    // Written and waited for, without a flush of the disk's cache: the one fsync after naming
    // covers it.
    if (::sync_file_range(file_.get(), 0, 0,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                              SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
        errno != EINVAL && errno != ESPIPE && errno != ENOSYS) {
        return errno;
    }
    return 0;
}

int InboxDraft::make_name_durable() {
#ifdef ZIB_TEST_SKIP_NAME_SYNC
    // A deliberately broken build for the crash-state test, which must catch it.
    return 0;
#endif
    if (one_flush_) {
        return ::fsync(file_.get()) == 0 ? 0 : errno;
    }
    // The inbox was opened only as a path (a sender may write to an inbox it may not list), and
    // such a descriptor cannot be synced.
    const UniqueFd directory(::openat(inbox_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.valid()) {
        return ::fsync(directory.get()) == 0 ? 0 : errno;
    }
    if (errno != EACCES) {
        return errno;
    }
    // Flushing the whole file system flushes the new name with it.
    return ::syncfs(file_.get()) == 0 ? 0 : errno;
}

InboxDraft::~InboxDraft() {
    if (!draft_name_.empty()) {
        (void)::unlinkat(inbox_.get(), draft_name_.c_str(), 0);
    }
}

bool InboxDraft::link_unnamed(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(file_.get());
    if (::linkat(AT_FDCWD, self.c_str(), inbox_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    int err = errno;
    if (err == ENOENT &&
        ::linkat(file_.get(), "", inbox_.get(), name.c_str(), AT_EMPTY_PATH) == 0) {
        return true;  // no /proc, but the privilege to link a descriptor
    }
    if (err == ENOENT && errno != EPERM) {
        err = errno;
    }
    if (err == EEXIST) {
        return false;
    }
    throw_system_error("cannot store the message in " + inbox_path_, err);
}

bool InboxDraft::rename_named(const std::string& name) {
    const int dir = inbox_.get();
    if (::renameat2(dir, draft_name_.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    int err = errno;
    if (err == EINVAL) {
        // A file system without RENAME_NOREPLACE: a hard link never replaces a file either.
        if (::linkat(dir, draft_name_.c_str(), dir, name.c_str(), 0) == 0) {
            (void)::unlinkat(dir, draft_name_.c_str(), 0);
            return true;
        }
        err = errno;
    }
    if (err == EEXIST) {
        return false;
    }
    throw_system_error("cannot store the message in " + inbox_path_, err);
}

const std::string& InboxDraft::publish() {
    const std::string stamp = stamp_now();
    for (unsigned number = 1; number <= kMaxNumber; ++number) {
        std::string name = stamp + "-" + std::to_string(number) + ".msg";
        if (draft_name_.empty() ? link_unnamed(name) : rename_named(name)) {
            published_name_ = std::move(name);
            draft_name_.clear();
            return published_name_;
        }
    }
    throw_failure("cannot store the message in " + inbox_path_ + ": every name " + stamp +
                  "-<n>.msg is taken");
}

void InboxDraft::flush() {
    const int err = make_name_durable();
    if (err == 0) {
        return;
    }
    const std::string path = inbox_path_ + "/" + published_name_;
    // Not durable: take the message back, so that whoever sent it may rightly send it again.
    if (::unlinkat(inbox_.get(), published_name_.c_str(), 0) == 0) {
        throw_system_error("cannot store the message: cannot flush " + path, err);
    }
    if (errno == ENOENT) {
        warn("cannot flush " + path + ": " + error_text(err) +
             "; a hook-check has already handed the message over");
        return;
    }
    throw_system_error(
        "the message is in the inbox but may not survive a crash: cannot flush " + path, err);
}

}  // namespace zib
