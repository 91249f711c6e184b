// See test_thread.h.
#include "test_thread.h"

#include <limits.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <variant>

#include "number_parse.h"
#include "runner/assertions.h"

namespace runner {
namespace {

// The address a thread returns when its body returned; anything else means it ended otherwise.
char g_normal_end;

// What a new thread needs, on the heap because start_test_thread() may return before the thread
// reads it.
struct ThreadStart {
    std::function<void()> body;
    std::string os_name;
};

// Takes ownership of the ThreadStart and frees it when the body is done. The marker's address is
// returned only after the body returns, so a thread that leaves through pthread_exit() does not
// reach that line.
void* thread_main(void* argument) {
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    // Naming is cosmetic (debuggers, top); a refusal changes nothing for the test.
    (void)::pthread_setname_np(::pthread_self(), start->os_name.c_str());
    start->body();
    return &g_normal_end;
}

// Linux allows 15 bytes plus the terminating zero.
std::string os_thread_name(const std::string& name) {
    // A longer name would be refused whole, not shortened: "worker::tests::parses" becomes
    // "worker::tests::".
    return name.substr(0, 15);
}

class ThreadAttributes {
  public:
    ThreadAttributes() {
        if (const int error = ::pthread_attr_init(&attr_); error != 0) {
            fail("failed to spawn thread to run test: " + std::string(std::strerror(error)));
        }
    }
    ~ThreadAttributes() { ::pthread_attr_destroy(&attr_); }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;
    pthread_attr_t* get() { return &attr_; }

  private:
    pthread_attr_t attr_;
};

}  // namespace

// Returns nullopt only when `create` reports EAGAIN, so the caller can tell a shortage of
// resources from the errors that go to fail(). The body is copied, so the caller's need not
// outlive the call.
std::optional<pthread_t> start_test_thread(const std::function<void()>& body,
                                           const std::string& name, std::size_t stack_size,
                                           ThreadCreateFn create) {
    ThreadAttributes attributes;
    const std::size_t minimum = static_cast<std::size_t>(PTHREAD_STACK_MIN);
    // pthread_attr_setstacksize() refuses sizes below the minimum with EINVAL, so a small request,
    // even 0, is raised to it.
    const std::size_t stack = stack_size < minimum ? minimum : stack_size;
    if (const int error = ::pthread_attr_setstacksize(attributes.get(), stack); error != 0) {
        fail("failed to spawn thread to run test: " + std::string(std::strerror(error)));
    }
    auto start = std::make_unique<ThreadStart>(ThreadStart{body, os_thread_name(name)});
    pthread_t thread;
    const int error = create(&thread, attributes.get(), thread_main, start.get());
    if (error == EAGAIN) {
        return std::nullopt;
    }
    if (error != 0) {
        fail("failed to spawn thread to run test: " + std::string(std::strerror(error)));
    }
    // Only after success: on the error paths above the unique_ptr still frees it. The thread may
    // already have deleted the object, so it must not be touched from here on.
    start.release();  // the thread owns it now
    return thread;
}

// True only if the join worked and the thread came back through the end of thread_main().
bool join_test_thread(pthread_t thread) {
    void* result = nullptr;
    if (::pthread_join(thread, &result) != 0) {
        return false;
    }
    return result == &g_normal_end;
}

// An unset, unparsable or too large setting gives the default instead of an error. Small values
// pass unchanged; start_test_thread() raises them.
std::size_t test_stack_size(const std::optional<std::string>& setting) {
    if (!setting) {
        return kDefaultTestStack;
    }
    const auto parsed = parse_unsigned(*setting);
    const auto* value = std::get_if<std::uint64_t>(&parsed);
    if (value == nullptr || *value > std::numeric_limits<std::size_t>::max()) {
        return kDefaultTestStack;
    }
    return static_cast<std::size_t>(*value);
}

}  // namespace runner
