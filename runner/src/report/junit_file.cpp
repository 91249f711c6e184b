// The document is built in memory by the junit format itself, so the file and `--format junit`
// can never drift apart; only the last step, the atomic replacement, is this file's own.
#include "report/junit_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "launcher/launcher_file.h"

namespace runner {
namespace {

[[noreturn]] void throw_errno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

JunitFile::JunitFile(std::string path, const FormatContext& run)
    : path_(std::move(path)),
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
        replace_file(path_, document_.text());
    }
}

void JunitFile::iteration_started(const IterationStart& iteration) {
    repeated_ = true;
    junit_.iteration_started(iteration);
}

void JunitFile::repeat_finished(const RepeatResult& result) {
    junit_.repeat_finished(result);
    replace_file(path_, document_.text());
}

void replace_file(const std::string& path, std::string_view content) {
    // The path was checked before the run; something put there since is not replaced either.
    check_regular_or_absent(path, path);
    const TemporaryFile temporary = create_temporary_beside(path);
    const int fd = temporary.fd;
    const std::string& temporary_path = temporary.path;
    const auto give_up = [&](const std::string& what) {
        const int cause = errno;
        ::close(fd);
        ::unlink(temporary_path.c_str());
        errno = cause;
        throw_errno(what);
    };
    // The launcher reads the file; it must not be left at mkostemp's owner-only mode.
    if (::fchmod(fd, 0644) != 0) {
        give_up("cannot set the mode of " + temporary_path);
    }
    std::string_view rest = content;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            give_up("cannot write " + temporary_path);
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0) {
        give_up("cannot flush " + temporary_path);
    }
    if (::close(fd) != 0) {
        const int cause = errno;
        ::unlink(temporary_path.c_str());
        errno = cause;
        throw_errno("cannot close " + temporary_path);
    }
    if (::rename(temporary_path.c_str(), path.c_str()) != 0) {
        const int cause = errno;
        ::unlink(temporary_path.c_str());
        errno = cause;
        throw_errno("cannot rename " + temporary_path + " to " + path);
    }
}

}  // namespace runner
