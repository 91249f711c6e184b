// Starting (spawn_setup.cpp) and waiting with poll.
//
// Every pipe is created close-on-exec and every descriptor handed to a child is first copied
// above the standard streams: the child's set-up dup2s those copies onto 0, 1 and 2 (dup2
// clears close-on-exec on the result), and no dup2 ever meets a descriptor that already has its
// target number (dup2 onto itself would leave close-on-exec set and start the child with the
// stream closed; two streams swapped would overwrite one another).
#include "process/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <vector>

#include "child_environment.h"
#include "child_registry.h"
#include "process_tree.h"
#include "spawn_setup.h"

namespace process {
namespace {

[[noreturn]] void throw_errno(int error, const char* call) {
    throw std::system_error(error, std::system_category(), call);
}

UniqueFd copy_above_standard_streams(int fd) {
    int copy = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (copy < 0) {
        throw_errno(errno, "fcntl");
    }
    return UniqueFd(copy);
}

UniqueFd above_standard_streams(UniqueFd fd) {
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    return copy_above_standard_streams(fd.get());
}

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

Pipe make_pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        throw_errno(errno, "pipe2");
    }
    UniqueFd read_end(ends[0]);
    UniqueFd write_end(ends[1]);
    return {above_standard_streams(std::move(read_end)),
            above_standard_streams(std::move(write_end))};
}

// One standard stream of a child being set up: what the child gets, and (for a pipe) the end
// that this process keeps.
struct StreamEnds {
    UniqueFd for_child;
    UniqueFd kept;
};

StreamEnds prepare(const Stream& stream, bool child_reads) {
    switch (stream.kind) {
        case Stream::Kind::pipe: {
            Pipe pipe = make_pipe();
            if (child_reads) {
                return {std::move(pipe.read_end), std::move(pipe.write_end)};
            }
            return {std::move(pipe.write_end), std::move(pipe.read_end)};
        }
        case Stream::Kind::descriptor:
            return {copy_above_standard_streams(stream.fd), UniqueFd()};
        case Stream::Kind::closed:
            break;
    }
    return {};
}

void set_up(SpawnSetup& setup, const StreamEnds& ends, int standard_stream) {
    if (ends.for_child) {
        setup.connect(ends.for_child.get(), standard_stream);
    } else {
        setup.close(standard_stream);
    }
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Appends what is available on `fd` to `sink`; false once the writer has closed its end.
bool read_available(int fd, std::string& sink) {
    std::array<char, 65536> buffer;
    for (;;) {
        ssize_t count = read(fd, buffer.data(), buffer.size());
        if (count > 0) {
            sink.append(buffer.data(), static_cast<std::size_t>(count));
            return true;
        }
        if (count == 0) {
            return false;
        }
        if (errno != EINTR) {
            throw_errno(errno, "read");
        }
    }
}

void set_nonblocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        throw_errno(errno, "fcntl");
    }
}

// ppoll's time-out for the time left until `deadline`, or none.
// How long the output of a child killed at its deadline is still read.
constexpr auto kDrainAfterKill = std::chrono::seconds(1);

std::optional<timespec> time_left(std::optional<Clock::time_point> deadline) {
    if (!deadline) {
        return std::nullopt;
    }
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(*deadline - Clock::now());
    if (left.count() < 0) {
        left = std::chrono::nanoseconds(0);
    }
    return timespec{static_cast<time_t>(left.count() / 1'000'000'000),
                    static_cast<long>(left.count() % 1'000'000'000)};
}

}  // namespace

ChildProcess ChildProcess::start(const Command& command) {
    StreamEnds input = prepare(command.input, true);
    StreamEnds output = prepare(command.output, false);
    StreamEnds error = prepare(command.error, false);

    SpawnSetup setup;
    set_up(setup, input, STDIN_FILENO);
    set_up(setup, output, STDOUT_FILENO);
    set_up(setup, error, STDERR_FILENO);
    if (command.own_process_group) {
        setup.own_process_group();
    }

    std::vector<std::string> argument_texts{command.program};
    argument_texts.insert(argument_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> environment_texts = child_environment(command);
    std::vector<char*> arguments = pointers_to(argument_texts);
    std::vector<char*> environment = pointers_to(environment_texts);

    Clock::time_point started = Clock::now();
    std::string home;
    for (const auto& [name, value] : command.env) {
        if (name == "HOME") {
            home = value;
        }
    }
    const pid_t pid = start_recorded_child(command.own_process_group, std::move(home), [&] {
        return setup.start(command.program.c_str(), arguments.data(), environment.data());
    });
    // The child's ends now live in the child only (they close here as `input`, `output` and
    // `error` go); holding them would hide the child's end of file.
    return ChildProcess(pid, command.own_process_group, started, std::move(input.kept),
                        std::move(output.kept), std::move(error.kept));
}

ChildProcess::ChildProcess(pid_t pid, bool own_group, Clock::time_point started, UniqueFd input,
                           UniqueFd output, UniqueFd error)
    : pid_(pid),
      own_group_(own_group),
      started_(started),
      input_(std::move(input)),
      output_(std::move(output)),
      error_(std::move(error)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      started_(other.started_),
      input_(std::move(other.input_)),
      output_(std::move(other.output_)),
      error_(std::move(other.error_)) {}

ChildProcess::~ChildProcess() {
    if (pid_ <= 0) {
        return;
    }
    input_.reset();
    output_.reset();
    error_.reset();
    kill_all();
    wait_for_exit();
    forget_child(pid_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

// Only called while the child is not yet reaped: until then its pid, and so its group's id,
// cannot name anything else. The whole tree goes, so that a descendant that left the group
// (setsid) does not outlive a kill at the deadline.
void ChildProcess::kill_all() {
    kill_tree(pid_, own_group_);
}

// Waits for the child to end without reaping it, so that it can be forgotten by the registry
// before its pid is freed.
void ChildProcess::wait_for_exit() {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0) {
        if (errno != EINTR) {
            return;  // the waitpid that follows reports it
        }
    }
}

void ChildProcess::write_input(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(input_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputWriteError(errno, std::system_category(), "write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void ChildProcess::stop_reading_output() {
    output_.reset();
}

ProcessOutput ChildProcess::wait(std::string_view input, std::optional<Clock::duration> time_limit,
                                 const std::function<void()>& before_kill) {
    if (pid_ <= 0) {
        // Reaped already: waitpid on -1 would reap some other child of this process.
        throw std::system_error(ECHILD, std::system_category(), "wait");
    }
    std::optional<Clock::time_point> deadline;
    if (time_limit) {
        deadline = started_ + *time_limit;
    }
    if (input.empty()) {
        input_.reset();
    } else if (input_) {
        set_nonblocking(input_.get());
    }

    ProcessOutput result;
    // Slot 0 is the input; a negative descriptor is one that poll skips.
    std::array<pollfd, 3> streams{
        {{input_.get(), POLLOUT, 0}, {output_.get(), POLLIN, 0}, {error_.get(), POLLIN, 0}}};
    std::array<std::string*, 3> sinks{nullptr, &result.stdout_bytes, &result.stderr_bytes};
    while (streams[1].fd >= 0 || streams[2].fd >= 0 || streams[0].fd >= 0) {
        std::optional<timespec> timeout = time_left(deadline);
        if (ppoll(streams.data(), streams.size(), timeout ? &*timeout : nullptr, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, "poll");
        }
        // Checked even when streams are ready, so that a child that never stops talking is
        // stopped all the same. What it wrote before the kill is still read: a caller that kills
        // a child on purpose must see the output that the child got out, or it would take output
        // that was sent for output that was lost. The kill closes the group's ends of the pipes;
        // the grace only bounds a descendant that left the group and holds them open.
        if (deadline && Clock::now() >= *deadline) {
            if (result.timed_out) {
                break;
            }
            if (before_kill) {
                before_kill();
            }
            kill_all();
            result.timed_out = true;
            deadline = Clock::now() + kDrainAfterKill;
            input_.reset();
            streams[0].fd = -1;
            continue;
        }
        if (streams[0].fd >= 0 && streams[0].revents != 0) {
            ssize_t written = write(input_.get(), input.data(), input.size());
            if (written >= 0) {
                input.remove_prefix(static_cast<std::size_t>(written));
            } else if (errno == EPIPE) {
                input = {};
            } else if (errno != EAGAIN && errno != EINTR) {
                throw InputWriteError(errno, std::system_category(), "write");
            }
            if (input.empty()) {
                input_.reset();
                streams[0].fd = -1;
            }
        }
        for (std::size_t i = 1; i < streams.size(); ++i) {
            // POLLHUP without POLLIN still leaves a read to do: it returns 0, the end of file.
            if (streams[i].fd < 0 || (streams[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            if (!read_available(streams[i].fd, *sinks[i])) {
                streams[i].fd = -1;
            }
        }
    }
    input_.reset();
    output_.reset();
    error_.reset();
    // Both outputs may end long before the child does (it closed them, or they were not pipes).
    if (deadline && !result.timed_out && !exits_before(*deadline)) {
        if (before_kill) {
            before_kill();
        }
        kill_all();
        result.timed_out = true;
    }
    return reap(std::move(result));
}

bool ChildProcess::exits_before(Clock::time_point deadline) {
    // A pidfd becomes readable when the process ends, which lets poll wait for the exit with a
    // time-out; waitpid has none. (Called through syscall: the C library's header for it cannot
    // be included from C++ here.)
    UniqueFd exited(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
    if (!exited) {
        throw_errno(errno, "pidfd_open");
    }
    pollfd watch{exited.get(), POLLIN, 0};
    for (;;) {
        std::optional<timespec> timeout = time_left(deadline);
        int ready = ppoll(&watch, 1, &*timeout, nullptr);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno != EINTR) {
            throw_errno(errno, "poll");
        }
        if (Clock::now() >= deadline) {
            return false;
        }
    }
}

ProcessOutput ChildProcess::reap(ProcessOutput result) {
    wait_for_exit();
    forget_child(pid_);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            int error = errno;
            // Someone else reaped it (ECHILD): its pid may already be another process's.
            pid_ = -1;
            throw_errno(error, "waitpid");
        }
    }
    pid_ = -1;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

}  // namespace process
