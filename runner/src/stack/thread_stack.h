// The stack of another thread of this process, taken while it runs: the thread is sent a signal
// whose handler records its return addresses, and the asking thread waits a bounded time for
// them. For a test past its time limit, or one stopped by an ending signal: where it was.
#pragma once

#include <pthread.h>

#include <chrono>
#include <optional>
#include <string>

#include "stack/captured_stack.h"

namespace runner {

// The real-time signal that asks a thread for its stack.
int thread_stack_signal();

// Installs that signal's handler and primes the capture; once, at start-up, before any thread
// may be asked. Later calls do nothing.
void install_thread_stack_signal();

// The stack of the thread `thread` of this process, as it was when the signal reached it; none
// when the handler is not installed, the thread has ended, or it did not answer within
// `patience` (its signal blocked, say). The caller keeps `thread` a valid handle meanwhile: a
// thread not yet joined, or one whose end waits for a lock the caller holds. One stack is taken
// at a time: callers on other threads wait their turn.
std::optional<CapturedStack> take_stack_of_thread(
    pthread_t thread, std::chrono::milliseconds patience = std::chrono::milliseconds(200));

// The same as text (stack_text()); empty when none was taken.
std::string stack_of_thread(pthread_t thread,
                            std::chrono::milliseconds patience = std::chrono::milliseconds(200));

}  // namespace runner
