// deliver: takes one message for a registered agent. The body is read whole and checked before
// anything is written; the row is committed before the marker is set, so a marker never
// announces a message that is not there.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "commands.h"
#include "failure.h"
#include "perch.h"
#include "spool.h"
#include "utf8.h"
#include "zibery.h"

namespace zib {

namespace {

std::string read_body() {
    std::string body;
    // One byte more than the limit: room for the line feed that is not part of the message.
    const int err = read_to_end(STDIN_FILENO, kMaxBodyBytes + 1, body);
    if (err != 0 && err != EFBIG) {
        throw_system_error("cannot read the message from standard input", err);
    }
    // "echo text | zib deliver ..." ends the text with a line feed that is not part of it.
    if (err == 0 && body.ends_with('\n')) {
        body.pop_back();
    }
    if (err == EFBIG || body.size() > kMaxBodyBytes) {
        throw_failure("the message is larger than " + std::to_string(kMaxBodyBytes) + " bytes");
    }
    if (body.empty()) {
        throw_failure("the message is empty");
    }
    if (!is_valid_utf8(body)) {
        throw_failure("the message is not valid UTF-8 text");
    }
    return body;
}

Perch open_registered_perch(const EnvironmentLookup& environment, const std::string& agent) {
    const std::string path = zibery_path(environment);
    const auto zibery = open_zibery(path);
    std::optional<Perch> perch;
    if (zibery) {
        perch = Perch::open(*zibery, agent);
    }
    if (!perch || !perch->is_registered()) {
        throw_failure("no agent '" + agent + "' is registered: " + path + "/" + agent +
                      "/info.json does not exist");
    }
    return std::move(*perch);
}

// Creates the spool file if it is missing, readable by its owner only, and never through a
// symbolic link; SQLite then finds an empty database and the table is made with the first row.
// Returns whether the file is new (empty).
bool ensure_spool_file(const Perch& perch) {
    UniqueFd fd(::openat(perch.fd(), kSpoolFile,
                         O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        throw_system_error("cannot create spool " + perch.file_path(kSpoolFile), errno);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        throw_system_error("cannot read spool " + perch.file_path(kSpoolFile), errno);
    }
    return info.st_size == 0;
}

}  // namespace

int deliver(const EnvironmentLookup& environment, const std::string& agent,
            const std::string& sender) {
    const Perch perch = open_registered_perch(environment, agent);
    const std::string body = read_body();
    const bool new_spool = ensure_spool_file(perch);
    {
        Spool spool(perch.resolved_path() + "/" + kSpoolFile, perch.file_path(kSpoolFile),
                    Spool::Use::store);
        if (new_spool) {
            spool.lay_out_new_spool();
        }
        spool.add_message(sender, body, static_cast<std::int64_t>(std::time(nullptr)), 0);
    }
    // The message is stored: a failure from here on must not invite a retry, which would store
    // it twice. The next hook-check shows it, marker or not.
    try {
        // Under the perch lock: a hook-check that drained the spool before this commit removes
        // the marker while it holds the lock, so the marker set here comes after that removal.
        // A lock held too long (a hook-check stuck on a busy spool) is not waited out: the
        // marker is set anyway.
        try {
            perch.lock();
        } catch (const Failure&) {
        }
        perch.create_marker(kHasMessagesMarker);
    } catch (const Failure& failure) {
        warn(std::string("the message is stored, but ") + failure.what());
    }
    return kExitOk;
}

}  // namespace zib
