// Running a program as a child process with its three standard streams on pipes.
//
// The process layer under the hook driver. It guarantees that a child inherits exactly its three
// standard streams and no other descriptor of this process, even while other threads spawn
// children of their own at the same moment (a pipe end leaked into another child would keep that
// child's reader from ever seeing end of file). The child gets SIGPIPE at its default disposition
// whatever this process does with it; this process is expected to ignore SIGPIPE, so that writing
// to a child that closed its input comes back as an error instead of ending the process.
//
// Every failure is thrown as std::system_error carrying the failing call's error number.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace hook_chain {

// A command not yet started: the program is run by its path, never looked up on the search path.
// `env` is added on top of this process's environment, in order; a name already present in the
// environment gets the new value instead.
struct Command {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

// What a finished child left behind: its raw output and its exit code, -1 when it was ended by a
// signal and so has none.
struct ProcessOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    int exit_code = -1;
};

// An owned file descriptor, closed when released.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

  private:
    int fd_ = -1;
};

// A started child. Until wait() has reaped it, the destructor kills and reaps it, so that a test
// that fails half-way leaves neither a zombie nor a stray process behind.
class ChildProcess {
  public:
    // Starts the command with standard input, output and error each on a new pipe.
    static ChildProcess start(const Command& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to the child's standard input. A child that has closed its input makes
    // this throw (EPIPE) rather than end the process, provided SIGPIPE is ignored here.
    void write_input(std::string_view bytes);

    // Closes the child's standard input, reads its standard output and error together until both
    // end, then reaps it.
    ProcessOutput wait();

  private:
    ChildProcess(pid_t pid, UniqueFd input, UniqueFd output, UniqueFd error)
        : pid_(pid),
          input_(std::move(input)),
          output_(std::move(output)),
          error_(std::move(error)) {}

    pid_t pid_ = -1;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd error_;
};

// Where a run_to_end() failed, so that callers can word the failure for their own command.
enum class ProcessStage { start, write_input, wait };

class ProcessError : public std::system_error {
  public:
    ProcessError(ProcessStage stage, const std::system_error& cause)
        : std::system_error(cause), stage_(stage) {}
    ProcessStage stage() const { return stage_; }

  private:
    ProcessStage stage_;
};

// Starts the command, writes `input` in full, and waits for the child: the whole life of one
// short-lived child. Failures are thrown as ProcessError naming the stage.
ProcessOutput run_to_end(const Command& command, std::string_view input);

}  // namespace hook_chain
