// Another thread's stack, taken while it spins in a probe of this file; and the cases where none
// can be taken, which must come back empty and in time.
#include "stack/thread_stack.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

namespace runner {
namespace {

// Read with the compiler's builtin, not std::atomic's member function: where that is inlined, it
// stands as a frame of its own above the probe in the stack's names.
bool g_stop = false;
std::atomic<bool> g_spinning{false};

constexpr int kSpinLine = __LINE__ + 3;
[[gnu::noinline]] void spin_in_probe() {
    g_spinning.store(true);
    while (!__atomic_load_n(&g_stop, __ATOMIC_RELAXED)) {
    }
    asm volatile("");
}

// Its caller, which the stack must name next: the frame just past the interrupted one.
constexpr int kCallerLine = __LINE__ + 2;
[[gnu::noinline]] void spin_caller() {
    spin_in_probe();
    asm volatile("");
}

// A thread spinning in spin_in_probe(), called by spin_caller(), until the test ends, its id known
// to the test.
class Spinner : public ::testing::Test {
  protected:
    void SetUp() override {
        install_thread_stack_signal();
        __atomic_store_n(&g_stop, false, __ATOMIC_RELAXED);
        g_spinning = false;
        thread_ = std::thread(spin_caller);
        while (!g_spinning.load()) {
            std::this_thread::yield();
        }
    }
    void TearDown() override {
        __atomic_store_n(&g_stop, true, __ATOMIC_RELAXED);
        thread_.join();
    }
    std::thread thread_;
};

TEST_F(Spinner, NamesWhereTheThreadSpins) {
    const std::string text = stack_of_thread(thread_.native_handle());
    const std::string file = std::string(__FILE__).substr(std::string(__FILE__).rfind('/') + 1);
    EXPECT_EQ(text.rfind("  0: runner::(anonymous namespace)::spin_in_probe() at ", 0), 0u) << text;
    EXPECT_NE(text.find(file + ":" + std::to_string(kSpinLine) + "\n  1: "), std::string::npos)
        << text;
    EXPECT_NE(text.find("  1: runner::(anonymous namespace)::spin_caller() at "), std::string::npos)
        << text;
    EXPECT_NE(text.find(file + ":" + std::to_string(kCallerLine)), std::string::npos) << text;
}

TEST_F(Spinner, AnswersEveryOneOfManyRequests) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(take_stack_of_thread(thread_.native_handle()).has_value()) << "request " << i;
    }
}

TEST(ThreadStack, NoneForAThreadThatEnded) {
    install_thread_stack_signal();
    // Ended, not yet joined: its handle is still good, and the kernel's thread is gone.
    std::atomic<pid_t> id{0};
    std::thread ended([&] { id = static_cast<pid_t>(::syscall(SYS_gettid)); });
    const auto waited = std::chrono::steady_clock::now();
    while ((id == 0 || std::filesystem::exists("/proc/self/task/" + std::to_string(id))) &&
           std::chrono::steady_clock::now() - waited < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(stack_of_thread(ended.native_handle()), "");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ended.join();
}

TEST(ThreadStack, NoneFromAThreadThatBlocksTheSignal) {
    install_thread_stack_signal();
    std::atomic<bool> stop{false};
    std::atomic<bool> blocked{false};
    std::thread blocking([&] {
        sigset_t set;
        ::sigemptyset(&set);
        ::sigaddset(&set, thread_stack_signal());
        ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
        blocked = true;
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (!blocked) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(
        take_stack_of_thread(blocking.native_handle(), std::chrono::milliseconds(50)).has_value());
    stop = true;
    blocking.join();
    // The signal left pending in the ended thread answers nothing: the next request is served.
    std::atomic<bool> done{false};
    std::atomic<bool> running{false};
    std::thread next([&] {
        running = true;
        while (!done) {
        }
    });
    while (!running) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(take_stack_of_thread(next.native_handle()).has_value());
    done = true;
    next.join();
}

}  // namespace
}  // namespace runner
