// Threads that run tests: started with an explicit stack size and named after their test (the OS
// name is cut to the system's 15-byte limit; reports use the full name).
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace runner {

inline constexpr std::size_t kDefaultTestStack = 2 * 1024 * 1024;
// The least stack a test thread gets, whatever TEST_MIN_STACK says. The runner's own work on the
// thread (capturing, unwinding a failure, writing its report and a backtrace) needs some tens of
// KiB, more under the sanitizers; below that a test would die of a stack overflow with no word.
inline constexpr std::size_t kLeastTestStack = 256 * 1024;

// pthread_create, or a stand-in with its signature (tests use one to simulate refusals).
using ThreadCreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Starts `body` on a new thread. Returns no handle when the system refuses because a thread limit
// is reached (the caller then runs the body itself); any other refusal throws runner::Failure
// with "failed to spawn thread to run test: " and the system's error.
std::optional<pthread_t> start_test_thread(const std::function<void()>& body,
                                           const std::string& name, std::size_t stack_size,
                                           ThreadCreateFn create);
// As start_test_thread, for a thread nobody joins: it is started detached and frees what it was
// given itself. Returns false when a thread limit is reached.
bool start_detached_test_thread(const std::function<void()>& body, const std::string& name,
                                std::size_t stack_size, ThreadCreateFn create);

// Joins the thread; returns whether it ended by returning from its body, rather than through
// pthread_exit or cancellation.
bool join_test_thread(pthread_t thread);

// As join_test_thread, but gives up at `deadline`: none when the thread is still running then.
std::optional<bool> join_test_thread_until(pthread_t thread,
                                           std::chrono::steady_clock::time_point deadline);

// The stack size for test threads: TEST_MIN_STACK in bytes when it holds a number, else 2 MiB;
// never less than kLeastTestStack (the setting is a minimum, so more is what it asks for too).
std::size_t test_stack_size(const std::optional<std::string>& setting);

}  // namespace runner
