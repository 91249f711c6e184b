// A child is started with vfork and set up by hand between the fork and the exec, because the
// set-up needs one step that posix_spawn has no attribute for: the parent-death signal. Without
// it, a test process killed outright (SIGKILL, a crash of the process itself) leaves its tools
// running, adopted by init, with nothing left to stop them.
//
// Between vfork and execve the child shares this process's memory and runs on the stack of the
// thread that started it, which is suspended until then: it calls only async-signal-safe
// functions, touches nothing it did not get ready-made, and reports a failure through a
// close-on-exec pipe (which works as well where a sanitizer turns vfork into fork). Every signal is
// blocked around the fork, so that no handler of this process runs in the child; the child puts
// back the default action of every handled signal before it unblocks them.
#include "spawn_setup.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

#include "process/unique_fd.h"

namespace process {
namespace {

// The steps of the child's set-up, named in the error of a start that failed there.
enum class Step : int {
    parent_death_signal,
    parent_gone,
    process_group,
    streams,
    descriptors,
    signal_mask,
    exec
};

const char* step_name(Step step) {
    switch (step) {
        case Step::parent_death_signal:
            return "prctl(PR_SET_PDEATHSIG)";
        case Step::parent_gone:
            return "getppid";
        case Step::process_group:
            return "setpgid";
        case Step::streams:
            return "dup2";
        case Step::descriptors:
            return "close_range";
        case Step::signal_mask:
            return "sigprocmask";
        case Step::exec:
            break;
    }
    return "execve";
}

struct ChildFailure {
    Step step;
    int error;
};

struct ChildPlan {
    const std::array<int, 3>* streams;
    const std::pair<int, int>* passed;
    std::size_t passed_count;
    bool own_process_group;
    pid_t parent;
    int failure_fd;
    const char* program;
    char* const* arguments;
    char* const* environment;
};

[[noreturn]] void fail_in_child(const ChildPlan& plan, Step step) {
    const ChildFailure failure{step, errno};
    // Nothing more can be done if the parent cannot be told: the exit status says it failed.
    [[maybe_unused]] const ssize_t ignored = ::write(plan.failure_fd, &failure, sizeof failure);
    ::_exit(127);
}

// Runs in the child, from vfork to exec.
[[noreturn]] void set_up_and_exec(const ChildPlan& plan) {
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) {
            continue;  // not a signal the kernel lets us ask about (32 and 33, used by threads)
        }
        const bool handled = current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
        if (handled || signal == SIGPIPE) {
            struct sigaction by_default {};
            by_default.sa_handler = SIG_DFL;
            ::sigaction(signal, &by_default, nullptr);
        }
    }
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        fail_in_child(plan, Step::parent_death_signal);
    }
    // The parent may have been killed before the signal was set: then nobody would ever send it.
    if (::getppid() != plan.parent) {
        errno = ESRCH;
        fail_in_child(plan, Step::parent_gone);
    }
    if (plan.own_process_group && ::setpgid(0, 0) != 0) {
        fail_in_child(plan, Step::process_group);
    }
    for (int stream = 0; stream < 3; ++stream) {
        const int from = (*plan.streams)[static_cast<std::size_t>(stream)];
        // dup2 clears close-on-exec on the copy; every `from` is above the standard streams, so
        // none is overwritten before it is copied.
        if (from == SpawnSetup::kShared) {
            continue;
        }
        if (from >= 0 ? ::dup2(from, stream) < 0 : (::close(stream) != 0 && errno != EBADF)) {
            fail_in_child(plan, Step::streams);
        }
    }
    // Close-on-exec rather than closed, so that the failure pipe stays open until the exec.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        fail_in_child(plan, Step::descriptors);
    }
    // Each `from` is above its `to`, and still open (close-on-exec) here; the copy is not.
    for (std::size_t i = 0; i < plan.passed_count; ++i) {
        if (::dup2(plan.passed[i].first, plan.passed[i].second) < 0) {
            fail_in_child(plan, Step::descriptors);
        }
    }
    sigset_t none;
    sigemptyset(&none);
    if (::sigprocmask(SIG_SETMASK, &none, nullptr) != 0) {
        fail_in_child(plan, Step::signal_mask);
    }
    ::execve(plan.program, plan.arguments, plan.environment);
    fail_in_child(plan, Step::exec);
}

[[noreturn]] void throw_errno(int error, const char* call) {
    throw std::system_error(error, std::system_category(), call);
}

// Every signal blocked on this thread while it lives, the thread's own mask back after.
class AllSignalsBlocked {
  public:
    AllSignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        if (const int error = ::pthread_sigmask(SIG_SETMASK, &all, &saved_); error != 0) {
            throw_errno(error, "pthread_sigmask");
        }
    }
    AllSignalsBlocked(const AllSignalsBlocked&) = delete;
    AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;
    ~AllSignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

  private:
    sigset_t saved_;
};

}  // namespace

void SpawnSetup::connect(int from, int standard_stream) {
    streams_[static_cast<std::size_t>(standard_stream)] = from;
}

void SpawnSetup::close(int standard_stream) {
    streams_[static_cast<std::size_t>(standard_stream)] = -1;
}

void SpawnSetup::share(int standard_stream) {
    streams_[static_cast<std::size_t>(standard_stream)] = kShared;
}

void SpawnSetup::pass(int from, int to) {
    if (passed_count_ == kMaxPassed || to <= STDERR_FILENO || from <= to) {
        throw std::system_error(EINVAL, std::system_category(), "a descriptor passed to a child");
    }
    passed_[passed_count_++] = {from, to};
}

void SpawnSetup::own_process_group() {
    own_process_group_ = true;
}

pid_t SpawnSetup::start(const char* program, char* const arguments[],
                        char* const environment[]) const {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw_errno(errno, "pipe2");
    }
    UniqueFd failure_read(ends[0]);
    UniqueFd failure_write(ends[1]);
    const ChildPlan plan{&streams_,  passed_.data(),      passed_count_, own_process_group_,
                         ::getpid(), failure_write.get(), program,       arguments,
                         environment};
    pid_t pid = -1;
    {
        AllSignalsBlocked blocked;
        pid = ::vfork();
        if (pid == 0) {
            set_up_and_exec(plan);
        }
    }
    if (pid < 0) {
        throw_errno(errno, "vfork");
    }
    failure_write.reset();
    ChildFailure failure{};
    ssize_t got = -1;
    do {
        got = ::read(failure_read.get(), &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        return pid;  // the exec closed the pipe: the program runs
    }
    // The child ended before its program ran (or the report was lost): reap it, then say why.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got != static_cast<ssize_t>(sizeof failure)) {
        throw_errno(got < 0 ? errno : EIO, "read (child's start)");
    }
    throw_errno(failure.error, step_name(failure.step));
}

}  // namespace process
