// The file is opened once, before the first test, and every line goes to it with one write
// loop, so that the file holds whole lines even when the run is cut short. Nothing in it is
// coloured, and nothing but log lines reaches it: it never takes the place of a closed standard
// stream.
#include "report/log_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <variant>

#include "base/overloaded.h"
#include "base/write_fully.h"
#include "report/bench_summary_text.h"
#include "report/report_text.h"
#include "results/ignored_message.h"

namespace runner {
namespace {

std::string result_text(const TestDescriptor& test, const TestOutcome& outcome) {
    return std::visit(Overloaded{
                          [](const outcome::Passed&) -> std::string { return "ok"; },
                          [](const outcome::Failed&) -> std::string { return "failed"; },
                          [](const outcome::FailedWithMessage& failed) -> std::string {
                              return "failed: " + failed.message;
                          },
                          [&test](const outcome::Ignored& ignored) -> std::string {
                              const auto& message = ignored_message(test, ignored);
                              return message ? "ignored: " + one_line_text(*message) : "ignored";
                          },
                          [](const outcome::BenchResult& bench) -> std::string {
                              return bench_summary_text(bench.summary);
                          },
                          [](const outcome::FailedCriticalTime&) -> std::string {
                              return "failed (time limit exceeded)";
                          },
                      },
                      outcome);
}

}  // namespace

LogFile::LogFile(const std::string& path) : fd_(-1), path_(path) {
    // Without O_NONBLOCK, opening a FIFO that no process reads would wait for a reader forever,
    // before any test has run.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd_ < 0 && errno == ENXIO) {
        throw std::system_error(errno, std::generic_category(),
                                "cannot create log file " + path + " (a FIFO that nothing reads)");
    }
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot create log file " + path);
    }
    try {
        move_above_standard_streams();
        // Log lines are written whole: once open, a write waits for a slow reader as usual.
        const int flags = ::fcntl(fd_, F_GETFL);
        if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "cannot set up log file " + path);
        }
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

// When standard output or standard error is closed, open() hands out its number. The report, or
// a test's unwrapped output, would then land in the log file, and a closed standard output would
// no longer end the run with an output error. The log file takes a number above them instead.
void LogFile::move_above_standard_streams() {
    if (fd_ > STDERR_FILENO) {
        return;
    }
    const int moved = ::fcntl(fd_, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        throw std::system_error(errno, std::generic_category(), "cannot set up log file " + path_);
    }
    ::close(fd_);
    fd_ = moved;
}

LogFile::~LogFile() {
    // Every line was written whole before its write() returned; a late close error has no one
    // left to report to.
    ::close(fd_);
}

void LogFile::test_finished(const TestCompletion& completion, const RunTally&) {
    const TestDescriptor& test = completion.descriptor;
    std::string line = result_text(test, completion.outcome) + " " + test.name;
    if (completion.exec_time) {
        line += " <" + format_exec_time(*completion.exec_time) + ">";
    }
    line += '\n';
    write(line);
}

void LogFile::test_listed(const TestDescriptor& test, std::string_view word) {
    std::string line;
    line.append(word).append(" ").append(test.name).append("\n");
    write(line);
}

void LogFile::write(std::string_view text) {
    if (const int error = write_fully(fd_, text); error != 0) {
        throw std::system_error(error, std::generic_category(), "cannot write log file " + path_);
    }
}

}  // namespace runner
