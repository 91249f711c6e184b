// Spawning with posix_spawn: every pipe is created close-on-exec, the child's ends are dup2'ed
// onto 0, 1 and 2 by the spawn's file actions (dup2 clears close-on-exec on the copy), and all
// descriptors from 3 up are closed in the child as well, in case a library elsewhere in this
// process opened one without close-on-exec.
#include "child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>

namespace hook_chain {
namespace {

[[noreturn]] void throw_errno(int error, const char* call) {
    throw std::system_error(error, std::system_category(), call);
}

// A pipe whose ends are both close-on-exec and numbered above the standard streams, so that the
// child's dup2 onto 0, 1 or 2 never meets an end that already has that number (dup2 onto itself
// would leave close-on-exec set, and the child would start with the stream closed).
struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

UniqueFd above_standard_streams(UniqueFd fd) {
    if (fd.get() > STDERR_FILENO) {
        return fd;
    }
    int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) {
        throw_errno(errno, "fcntl");
    }
    return UniqueFd(moved);
}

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

// This process's environment with the command's additions: a variable that the command sets is
// dropped from its old place and appended in the command's order.
std::vector<std::string> child_environment(const Command& command) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [added_name, value] : command.env) {
            replaced = replaced || name == added_name;
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    for (const auto& [name, value] : command.env) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

std::vector<char*> pointers_to(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnSetup {
  public:
    SpawnSetup() {
        check(posix_spawn_file_actions_init(&actions_), "posix_spawn_file_actions_init");
        int error = posix_spawnattr_init(&attributes_);
        if (error != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            throw_errno(error, "posix_spawnattr_init");
        }
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }

    void connect(int child_end, int standard_stream) {
        check(posix_spawn_file_actions_adddup2(&actions_, child_end, standard_stream),
              "posix_spawn_file_actions_adddup2");
    }

    void close_all_others() {
        check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1),
              "posix_spawn_file_actions_addclosefrom_np");
    }

    // The child starts with SIGPIPE at its default (this process ignores it, and ignored signals
    // stay ignored across exec) and with no signal blocked, as a program started from a shell.
    void reset_signals() {
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        check(posix_spawnattr_setsigdefault(&attributes_, &defaults),
              "posix_spawnattr_setsigdefault");
        sigset_t none;
        sigemptyset(&none);
        check(posix_spawnattr_setsigmask(&attributes_, &none), "posix_spawnattr_setsigmask");
        check(
            posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
            "posix_spawnattr_setflags");
    }

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    static void check(int error, const char* call) {
        if (error != 0) {
            throw_errno(error, call);
        }
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

// Appends what is available on `fd` to `sink`; false once the writer has closed its end.
bool read_available(int fd, std::string& sink) {
    std::array<char, 16384> buffer;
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

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    if (fd_ >= 0) {
        // The descriptor is gone after close() even when it reports EINTR; nothing to retry.
        close(fd_);
        fd_ = -1;
    }
}

ChildProcess ChildProcess::start(const Command& command) {
    Pipe input = make_pipe();
    Pipe output = make_pipe();
    Pipe error = make_pipe();

    SpawnSetup setup;
    setup.connect(input.read_end.get(), STDIN_FILENO);
    setup.connect(output.write_end.get(), STDOUT_FILENO);
    setup.connect(error.write_end.get(), STDERR_FILENO);
    setup.close_all_others();
    setup.reset_signals();

    std::vector<std::string> argument_texts{command.program};
    argument_texts.insert(argument_texts.end(), command.args.begin(), command.args.end());
    std::vector<std::string> environment_texts = child_environment(command);
    std::vector<char*> arguments = pointers_to(argument_texts);
    std::vector<char*> environment = pointers_to(environment_texts);

    pid_t pid = -1;
    int spawn_error = posix_spawn(&pid, command.program.c_str(), setup.actions(),
                                  setup.attributes(), arguments.data(), environment.data());
    if (spawn_error != 0) {
        throw_errno(spawn_error, "posix_spawn");
    }
    // The child's ends now live in the child only; holding them here would hide its end of file.
    return ChildProcess(pid, std::move(input.write_end), std::move(output.read_end),
                        std::move(error.read_end));
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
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
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
}

void ChildProcess::write_input(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = write(input_.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, "write");
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

ProcessOutput ChildProcess::wait() {
    input_.reset();

    ProcessOutput result;
    std::array<pollfd, 2> streams{{{output_.get(), POLLIN, 0}, {error_.get(), POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.stdout_bytes, &result.stderr_bytes};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(streams.data(), streams.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno, "poll");
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // POLLHUP without POLLIN still leaves a read to do: it returns 0, the end of file.
            if (streams[i].fd < 0 || (streams[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            if (!read_available(streams[i].fd, *sinks[i])) {
                streams[i].fd = -1;
                --open_streams;
            }
        }
    }
    output_.reset();
    error_.reset();

    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) {
            throw_errno(errno, "waitpid");
        }
    }
    pid_ = -1;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

ProcessOutput run_to_end(const Command& command, std::string_view input) {
    ProcessStage stage = ProcessStage::start;
    try {
        ChildProcess child = ChildProcess::start(command);
        stage = ProcessStage::write_input;
        child.write_input(input);
        stage = ProcessStage::wait;
        return child.wait();
    } catch (const std::system_error& error) {
        throw ProcessError(stage, error);
    }
}

}  // namespace hook_chain
