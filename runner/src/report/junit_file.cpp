// The document is built by the junit format itself, so the file and `--format junit` can never
// drift apart; only the way to the file, the atomic replacement, is this file's own.
//
// The temporary file's name is kept where the exit cleanup finds it, from its creation until it
// is renamed or removed. The rename happens under the same lock as the cleanup, so an ending
// signal that comes during it (a third one, which waits for nothing) either finds the file renamed
// or removes it: never a whole document under the temporary name beside no file at all.
#include "report/junit_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <vector>

#include "launcher/launcher_file.h"
#include "process/process_end.h"

namespace runner {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

struct PendingFiles {
    std::mutex mutex;
    std::vector<std::string> temporaries;
};

// Never destroyed: the exit cleanup may run while static destructors do.
PendingFiles& pending_files() {
    static auto* files = new PendingFiles;
    return *files;
}

void remove_pending_files() {
    PendingFiles& files = pending_files();
    std::lock_guard lock(files.mutex);
    for (const std::string& temporary : files.temporaries) {
        ::unlink(temporary.c_str());
    }
    files.temporaries.clear();
}

void add_pending(const std::string& temporary) {
    static std::once_flag cleanup_added;
    std::call_once(cleanup_added, [] { process::add_exit_cleanup(remove_pending_files); });
    PendingFiles& files = pending_files();
    std::lock_guard lock(files.mutex);
    files.temporaries.push_back(temporary);
}

// Whether `temporary` was still pending (the exit cleanup had not removed it); it no longer is.
// The caller holds the pending files' lock.
bool take_pending(const std::string& temporary) {
    std::vector<std::string>& temporaries = pending_files().temporaries;
    for (auto it = temporaries.begin(); it != temporaries.end(); ++it) {
        if (*it == temporary) {
            temporaries.erase(it);
            return true;
        }
    }
    return false;
}

}  // namespace

FileBeingWritten::FileBeingWritten(std::string path) : path_(std::move(path)) {
    // The path was checked before the run; something put there since is not replaced either.
    check_regular_or_absent(path_, path_);
    // Registered before the file exists, so that no way out can miss it.
    TemporaryFile temporary = create_temporary_beside(path_);
    fd_ = temporary.fd;
    temporary_ = std::move(temporary.path);
    add_pending(temporary_);
    // The launcher reads the file; it must not be left at mkostemp's owner-only mode.
    if (::fchmod(fd_, 0644) != 0) {
        give_up("cannot set the mode of " + temporary_);
    }
}

FileBeingWritten::~FileBeingWritten() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!temporary_.empty()) {
        std::lock_guard lock(pending_files().mutex);
        if (take_pending(temporary_)) {
            ::unlink(temporary_.c_str());
        }
    }
}

void FileBeingWritten::give_up(const std::string& what) {
    const int cause = errno;
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    {
        std::lock_guard lock(pending_files().mutex);
        if (take_pending(temporary_)) {
            ::unlink(temporary_.c_str());
        }
    }
    temporary_.clear();
    errno = cause;
    throw_errno(what);
}

void FileBeingWritten::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd_, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            give_up("cannot write " + temporary_);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void FileBeingWritten::finish() {
    if (::fsync(fd_) != 0) {
        give_up("cannot flush " + temporary_);
    }
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) {
        give_up("cannot close " + temporary_);
    }
    const std::string temporary = std::move(temporary_);
    temporary_.clear();
    std::lock_guard lock(pending_files().mutex);
    if (!take_pending(temporary)) {
        // The process is ending and the exit cleanup removed it: there is nothing to rename.
        errno = EINTR;
        throw_errno("cannot rename " + temporary + " to " + path_);
    }
    if (::rename(temporary.c_str(), path_.c_str()) != 0) {
        const int cause = errno;
        ::unlink(temporary.c_str());
        errno = cause;
        throw_errno("cannot rename " + temporary + " to " + path_);
    }
}

void JunitFile::Document::write(std::string_view text) {
    if (!streaming_) {
        text_ += text;
        return;
    }
    if (!file_) {
        file_.emplace(path_);
    }
    file_->write(text);
}

void JunitFile::Document::finish() {
    if (!streaming_) {
        replace_file(path_, text_);
        return;
    }
    if (!file_) {
        file_.emplace(path_);
    }
    file_->finish();
    file_.reset();
}

JunitFile::JunitFile(std::string path, const FormatContext& run)
    : path_(std::move(path)),
      document_(path_),
      junit_(
          FormatContext{document_, false, run.multi_threaded, run.time_options, run.show_output}) {}

void JunitFile::run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    junit_.run_started(test_count, shuffle_seed);
}

void JunitFile::test_finished(const TestCompletion& completion, const RunTally& tally) {
    junit_.test_finished(completion, tally);
}

void JunitFile::run_finished(const RunTally& tally) {
    junit_.run_finished(tally);
    if (!repeated_) {
        document_.finish();
    }
}

void JunitFile::iteration_started(const IterationStart& iteration) {
    if (!repeated_) {
        repeated_ = true;
        document_.stream();
    }
    junit_.iteration_started(iteration);
}

void JunitFile::repeat_finished(const RepeatResult& result) {
    junit_.repeat_finished(result);
    document_.finish();
}

void replace_file(const std::string& path, std::string_view content) {
    FileBeingWritten file(path);
    file.write(content);
    file.finish();
}

}  // namespace runner
