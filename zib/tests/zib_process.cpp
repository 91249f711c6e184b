// Spawning zib with three pipes and feeding and draining them together.
#include "zib_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zib_test {

namespace {

[[noreturn]] void fail(const std::string& what, int err) {
    throw std::runtime_error(what + ": " + std::strerror(err));
}

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        fail("pipe2", errno);
    }
    return Pipe{fds[0], fds[1]};
}

const bool kIgnoreSigpipe = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
}();

}  // namespace

const char* zib_path() {
    return ZIB_EXECUTABLE;
}

ZibRun run_zib(const ZibInvocation& invocation) {
    (void)kIgnoreSigpipe;
    Pipe in = make_pipe();
    Pipe out = make_pipe();
    Pipe err = make_pipe();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> argument_texts{zib_path()};
    argument_texts.insert(argument_texts.end(), invocation.arguments.begin(),
                          invocation.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argument_texts) {
        argv.push_back(text.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment_texts;
    for (const auto& [name, value] : invocation.environment) {
        environment_texts.push_back(name + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& text : environment_texts) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    pid_t pid = 0;
    const int spawn_error =
        ::posix_spawn(&pid, zib_path(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in.read);
    ::close(out.write);
    ::close(err.write);
    if (spawn_error != 0) {
        ::close(in.write);
        ::close(out.read);
        ::close(err.read);
        fail("posix_spawn", spawn_error);
    }
    if (invocation.close_output_early) {
        ::close(out.read);
        out.read = -1;
    }

    ZibRun run;
    const auto started = std::chrono::steady_clock::now();
    bool killed = false;
    std::size_t written = 0;
    if (invocation.input.empty()) {
        ::close(in.write);
        in.write = -1;
    } else {
        ::fcntl(in.write, F_SETFL, O_NONBLOCK);
    }
    while (in.write >= 0 || out.read >= 0 || err.read >= 0) {
        pollfd fds[3] = {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        timespec timeout{};
        timespec* wait = nullptr;  // no limit
        if (invocation.kill_after && !killed) {
            const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                *invocation.kill_after - (std::chrono::steady_clock::now() - started));
            if (left.count() <= 0) {
                ::kill(pid, SIGKILL);
                killed = true;
            } else {
                timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
                timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
                wait = &timeout;
            }
        }
        if (::ppoll(fds, 3, wait, nullptr) < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("poll", errno);
        }
        if (in.write >= 0 && fds[0].revents != 0) {
            const ssize_t n = ::write(in.write, invocation.input.data() + written,
                                      invocation.input.size() - written);
            if (n > 0) {
                written += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) ||
                written == invocation.input.size()) {
                ::close(in.write);  // done, or the child stopped reading
                in.write = -1;
            }
        }
        int* readers[2] = {&out.read, &err.read};
        std::string* sinks[2] = {&run.out, &run.err};
        for (int i = 0; i < 2; ++i) {
            if (*readers[i] >= 0 && fds[i + 1].revents != 0) {
                char buffer[65536];
                const ssize_t n = ::read(*readers[i], buffer, sizeof buffer);
                if (n > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(n));
                } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                    ::close(*readers[i]);
                    *readers[i] = -1;
                }
            }
        }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fail("waitpid", errno);
        }
    }
    if (WIFEXITED(status)) {
        run.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

}  // namespace zib_test
