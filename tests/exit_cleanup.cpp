// The signals are taken with sigwait on an ordinary thread rather than in a handler, so the
// clean-up may lock, allocate and walk directories freely. Blocking them before any other thread
// exists makes every later thread inherit the mask, so the waiting thread is the only one they
// can reach. Children of the tests get an empty mask from the process layer, as before.
#include "exit_cleanup.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "temp_dir_registry.h"

namespace hook_chain {
namespace {

constexpr std::array kEndingSignals = {SIGINT, SIGTERM, SIGHUP};
constexpr int kFailureStatus = 101;

[[noreturn]] void fail_setup(const char* call, int error) {
    std::string line = std::string("error: failed to set up the clean-up on exit: ") + call + ": " +
                       std::strerror(error) + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
    ::_exit(kFailureStatus);
}

void remove_live_temp_dirs() {
    live_temp_dirs().close_and_remove_all();
}

[[noreturn]] void end_by_signal(int signal) {
    remove_live_temp_dirs();
    // Die of the signal itself, as the process would have without this thread, so that a shell
    // or CI sees how the run ended. Only this thread has it unblocked, so it is delivered here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(signal, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    raise(signal);
    // The default action of each of these signals ends the process; this is never reached.
    ::_exit(128 + signal);
}

void* wait_for_ending_signal(void* set) {
    const sigset_t* signals = static_cast<const sigset_t*>(set);
    for (;;) {
        int signal = 0;
        if (sigwait(signals, &signal) == 0) {
            end_by_signal(signal);
        }
    }
}

}  // namespace

void install_exit_cleanup() {
    // Lives as long as the waiting thread, which is as long as the process.
    static sigset_t signals;
    sigemptyset(&signals);
    for (int signal : kEndingSignals) {
        struct sigaction current {};
        if (sigaction(signal, nullptr, &current) != 0) {
            fail_setup("sigaction", errno);
        }
        // A signal ignored from the start (nohup, a background job) stays ignored: blocking it
        // would queue it for the waiting thread instead.
        if (current.sa_handler != SIG_IGN) {
            sigaddset(&signals, signal);
        }
    }
    if (std::at_quick_exit(remove_live_temp_dirs) != 0) {
        fail_setup("at_quick_exit", ENOMEM);
    }
    if (int error = pthread_sigmask(SIG_BLOCK, &signals, nullptr); error != 0) {
        fail_setup("pthread_sigmask", error);
    }
    pthread_t waiter;
    if (int error = pthread_create(&waiter, nullptr, wait_for_ending_signal, &signals);
        error != 0) {
        fail_setup("pthread_create", error);
    }
    pthread_detach(waiter);
}

}  // namespace hook_chain
