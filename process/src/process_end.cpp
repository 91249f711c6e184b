// Signals are taken with sigwait on an ordinary thread rather than in a handler, so that the exit
// cleanups may lock, allocate and walk directories freely; blocking them before any other thread
// exists makes every later thread inherit the mask, so that thread is the only one they reach.
//
// Two locks order the end. The cleanup lock runs the cleanups once, whoever asks first, and makes
// the other wait until they are done. The commit lock is taken by whichever side ends the
// process and never released: the side that gets it second blocks until the process is gone.
// The main thread gives way when a signal has been taken, even if it is already cleaning up.
//
// While a run is under way, the handover lock lets the signal's thread wake the run and wait for
// its reports before it cleans up: the run registers under that lock, and takes itself back under
// it, so a signal either finds the run and waits for it, or finds none and ends the process as
// before, with the main thread parked as soon as it sees the signal taken.
#include "process/process_end.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace process {
namespace {

// Every signal whose default action ends the process, but for those that report a fault of the
// process itself (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS: a crash is not asked
// for from outside, and its handling is another matter) and SIGPIPE, which the process ignores so
// that a write to a closed pipe comes back as an error. SIGKILL cannot be taken.
constexpr std::array kEndingSignals = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGALRM,
                                       SIGXCPU, SIGXFSZ, SIGUSR1,   SIGUSR2, SIGVTALRM,
                                       SIGPROF, SIGIO,   SIGSTKFLT, SIGPWR};

// How often the signal's thread, waiting for a run's reports, looks for a second signal.
constexpr auto kSecondSignalPoll = std::chrono::milliseconds(50);

struct EndState {
    std::mutex cleanup_mutex;
    std::vector<void (*)()> cleanups;
    bool cleaned_up = false;
    std::mutex commit_mutex;
    std::atomic<int> signal_taken{0};
    sigset_t signals;
    // The run an ending signal is handed to, while there is one.
    std::mutex handover_mutex;
    std::function<void()> wake_run;
    std::function<void()> nudge_run;
    std::chrono::nanoseconds patience{0};
    std::atomic<bool> hurried{false};
    bool reports_written = false;
};

// Never destroyed: the end may come while static destructors run.
EndState& end_state() {
    static EndState* const state = new EndState;
    return *state;
}

void run_exit_cleanups() {
    EndState& state = end_state();
    std::lock_guard lock(state.cleanup_mutex);
    if (state.cleaned_up) {
        return;
    }
    state.cleaned_up = true;
    for (void (*cleanup)() : state.cleanups) {
        cleanup();
    }
}

// Waits for the process to be ended by the other side.
[[noreturn]] void wait_for_the_end() {
    for (;;) {
        ::pause();
    }
}

[[noreturn]] void die_of(int signal) {
    // Die of the signal itself, as the process would have without this thread, so that a shell
    // or CI sees how the run ended. Only this thread has it unblocked, so it is delivered here.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    ::sigaction(signal, &default_action, nullptr);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(signal);
    // The default action of each of these signals ends the process; this is never reached.
    ::_exit(128 + signal);
}

// Hands the signal to the run, if one is under way, and waits for its reports.
void let_the_run_report() {
    EndState& state = end_state();
    std::unique_lock lock(state.handover_mutex);
    if (!state.wake_run) {
        return;
    }
    // Called under the lock, so that the run cannot take the signals back in between unnoticed.
    state.wake_run();
    const auto deadline = std::chrono::steady_clock::now() + state.patience;
    while (!state.reports_written && std::chrono::steady_clock::now() < deadline) {
        lock.unlock();
        const auto poll = std::chrono::duration_cast<std::chrono::nanoseconds>(kSecondSignalPoll);
        const timespec wait{0, static_cast<long>(poll.count())};
        const bool another_signal = ::sigtimedwait(&state.signals, nullptr, &wait) > 0;
        lock.lock();
        if (state.nudge_run && !state.reports_written) {
            state.nudge_run();
        }
        if (another_signal) {
            // A second signal says the tests are not to be waited for; a third, nor the reports.
            if (state.hurried.exchange(true)) {
                return;
            }
            // The run may have taken the signals back meanwhile, its reports written.
            if (state.wake_run) {
                state.wake_run();
            }
        }
    }
}

void* take_signals(void*) {
    EndState& state = end_state();
    for (;;) {
        int signal = 0;
        if (::sigwait(&state.signals, &signal) != 0) {
            continue;
        }
        state.signal_taken.store(signal);
        let_the_run_report();
        run_exit_cleanups();
        state.commit_mutex.lock();
        die_of(signal);
    }
}

void commit() {
    EndState& state = end_state();
    {
        // Whatever the run has written by now is all it will write.
        std::lock_guard lock(state.handover_mutex);
        state.wake_run = nullptr;
        state.nudge_run = nullptr;
        state.reports_written = true;
    }
    run_exit_cleanups();
    state.commit_mutex.lock();
    if (state.signal_taken.load() != 0) {
        state.commit_mutex.unlock();
        wait_for_the_end();
    }
}

}  // namespace

void add_exit_cleanup(void (*cleanup)()) {
    EndState& state = end_state();
    std::lock_guard lock(state.cleanup_mutex);
    state.cleanups.push_back(cleanup);
}

void block_ending_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : kEndingSignals) {
        sigaddset(&signals, signal);
    }
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

void take_ending_signals() {
    EndState& state = end_state();
    sigemptyset(&state.signals);
    for (const int signal : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) != 0) {
            throw std::system_error(errno, std::system_category(), "sigaction");
        }
        // A signal ignored from the start (nohup, a background job) stays ignored: blocking it
        // would queue it for the waiting thread instead.
        if (current.sa_handler != SIG_IGN) {
            sigaddset(&state.signals, signal);
        }
    }
    if (const int error = ::pthread_sigmask(SIG_BLOCK, &state.signals, nullptr); error != 0) {
        throw std::system_error(error, std::system_category(), "pthread_sigmask");
    }
    pthread_t taker;
    if (const int error = ::pthread_create(&taker, nullptr, take_signals, nullptr); error != 0) {
        throw std::system_error(error, std::system_category(), "pthread_create");
    }
    ::pthread_detach(taker);
}

void hand_ending_signals_to(std::function<void()> wake, std::chrono::nanoseconds patience,
                            std::function<void()> nudge) {
    EndState& state = end_state();
    std::lock_guard lock(state.handover_mutex);
    state.wake_run = std::move(wake);
    state.nudge_run = std::move(nudge);
    state.patience = patience;
    state.reports_written = false;
}

int ending_signal() {
    return end_state().signal_taken.load();
}

bool ending_hurried() {
    return end_state().hurried.load();
}

void take_back_ending_signals() {
    EndState& state = end_state();
    {
        std::lock_guard lock(state.handover_mutex);
        state.wake_run = nullptr;
        state.nudge_run = nullptr;
        state.reports_written = true;
    }
    // A signal taken by now has the reports it waits for, or will find no run to hand itself to.
    if (state.signal_taken.load() != 0) {
        wait_for_the_end();
    }
}

void quick_exit(int status) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::quick_exit(status);
}

void commit_normal_end() {
    commit();
}

}  // namespace process
