// Running a program as a child process.
//
// The one process layer of the project. It guarantees that a child inherits exactly the three
// standard streams its command asks for and no other descriptor of this process, even while other
// threads start children of their own at the same moment (a pipe end leaked into another child
// would keep that child's reader from ever seeing end of file). The child gets SIGPIPE at its
// default disposition and no blocked signal, whatever this process does; this process is expected
// to ignore SIGPIPE, so that writing to a child that closed its input comes back as an error
// instead of ending the process. A started child is always reaped: by wait(), or else killed with
// its process group and every descendant (even one in a session of its own) and reaped when its
// handle goes, so that a failure half-way leaves neither a zombie nor a stray process behind.
// Every child is recorded until it is reaped (live_children.h), so that the process can kill
// them all on its way out.
//
// Every failure is thrown as std::system_error carrying the failing call's error number.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "process/command.h"
#include "process/unique_fd.h"

namespace process {

// What a finished child left behind: its raw output on the streams that were pipes, and how it
// ended.
struct ProcessOutput {
    std::string stdout_bytes;
    std::string stderr_bytes;
    int exit_code = -1;      // -1 when it was ended by a signal and so has none
    int signal = 0;          // the signal that ended it, 0 when it exited
    bool timed_out = false;  // it was still running at the deadline and was killed
};

using Clock = std::chrono::steady_clock;

class ChildProcess {
  public:
    static ChildProcess start(const Command& command);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&&) = delete;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }

    // Writes all of `bytes` to the child's standard input, blocking as needed. A failed write is
    // thrown as InputWriteError; a child that has closed its input makes it EPIPE rather than
    // end this process.
    void write_input(std::string_view bytes);

    // Lets go of the child's standard output without reading it: the child's next write there
    // fails with a broken pipe, as when the reader of a hook's output goes away.
    void stop_reading_output();

    // The whole rest of the child's life: writes `input` to its standard input (when that is a
    // pipe) while reading its standard output and error (so that neither side can stall the
    // other), closes its input, reads both outputs to their ends, and reaps it. A child that
    // stops reading its input (a broken pipe) only ends the writing; another failed write is
    // thrown as InputWriteError. When `time_limit`, counted from the start, passes first, the
    // child and its process group are killed and reaped, and the output is what had arrived by
    // then. `before_kill`, when given, is called once on this thread just before that kill, while
    // the child and its descendants are still as the deadline found them (to describe them, say).
    ProcessOutput wait(std::string_view input = {},
                       std::optional<Clock::duration> time_limit = std::nullopt,
                       const std::function<void()>& before_kill = {});

  private:
    ChildProcess(pid_t pid, bool own_group, Clock::time_point started, UniqueFd input,
                 UniqueFd output, UniqueFd error);

    void kill_all();
    void wait_for_exit();
    bool exits_before(Clock::time_point deadline);
    ProcessOutput reap(ProcessOutput result);

    pid_t pid_ = -1;
    bool own_group_ = false;
    Clock::time_point started_;
    UniqueFd input_;
    UniqueFd output_;
    UniqueFd error_;
};

// A write to the child's standard input failed for another reason than a broken pipe.
class InputWriteError : public std::system_error {
  public:
    using std::system_error::system_error;
};

// Where run_to_end() failed, so that callers can word the failure for their own command.
enum class ProcessStage { start, write_input, wait };

class ProcessError : public std::system_error {
  public:
    ProcessError(ProcessStage stage, const std::system_error& cause)
        : std::system_error(cause), stage_(stage) {}
    ProcessStage stage() const { return stage_; }

  private:
    ProcessStage stage_;
};

// Starts the command and waits for it with `input` and `time_limit` as ChildProcess::wait does:
// the whole life of one short-lived child. Failures are thrown as ProcessError naming the stage.
ProcessOutput run_to_end(const Command& command, std::string_view input,
                         std::optional<Clock::duration> time_limit = std::nullopt,
                         const std::function<void()>& before_kill = {});

}  // namespace process
