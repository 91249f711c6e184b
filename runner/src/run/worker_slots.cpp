// The crash handler may run on a thread whose heap is corrupted: it touches only its own slot,
// through a pointer set before the test started, with atomic stores, and calls nothing but
// async-signal-safe functions.
#include "run/worker_slots.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <system_error>

#include "runner/crash_cleanup.h"

namespace runner {
namespace {

// The signals a crash ends a process with; SIGKILL (the memory limit, say) cannot be caught and
// is told by the worker's end alone.
constexpr std::array kCrashSignals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// How long a crashing thread waits before it ends the process, so that another test's thread
// crashing at the same moment marks its own slot too.
constexpr long kCrashPauseNs = 20'000'000;

// A plain pointer, as for the capture: no exit handler per thread.
thread_local WorkerSlot* t_slot = nullptr;
// Every slot of the worker, for a path recorded by one thread and moved by another.
std::atomic<WorkerSlots*> g_slots{nullptr};

// Writes `path` into the free `entry` so that a process killed half-way leaves it empty or whole:
// its first byte, which marks it taken, goes last.
void write_entry(char* entry, std::string_view path) {
    std::memcpy(entry + 1, path.data() + 1, path.size() - 1);
    entry[path.size()] = '\0';
    std::atomic_signal_fence(std::memory_order_release);
    reinterpret_cast<volatile char*>(entry)[0] = path[0];
}

bool holds(const char* entry, std::string_view path) {
    return ::strnlen(entry, kSlotPathBytes) == path.size() &&
           std::memcmp(entry, path.data(), path.size()) == 0;
}

// Drops `path` from `slot`; whether it was there.
bool forget_in(WorkerSlot& slot, std::string_view path) {
    for (auto& entry : slot.paths) {
        if (holds(entry, path)) {
            entry[0] = '\0';
            return true;
        }
    }
    return false;
}

void on_crash(int signal) {
    if (WorkerSlot* slot = t_slot) {
        slot->crash_signal.store(signal, std::memory_order_release);
    }
    const timespec pause{0, kCrashPauseNs};
    ::nanosleep(&pause, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    // A fault re-runs its instruction on return and meets the default action then.
}

// The tests' slots, and one more after them for the paths of the worker as a whole.
std::size_t region_size(std::size_t count) {
    return (count + 1) * sizeof(WorkerSlot);
}

WorkerSlot* map_slots(int fd, std::size_t count) {
    void* memory = ::mmap(nullptr, region_size(count), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        throw std::system_error(errno, std::system_category(), "mmap");
    }
    return static_cast<WorkerSlot*>(memory);
}

}  // namespace

WorkerSlots::WorkerSlots(std::size_t count) : count_(count) {
    const int made = ::memfd_create("runner-slots", MFD_CLOEXEC);
    if (made < 0) {
        throw std::system_error(errno, std::system_category(), "memfd_create");
    }
    // Above the standard numbers, one of which this process may have been started without.
    fd_ = ::fcntl(made, F_DUPFD_CLOEXEC, 10);
    ::close(made);
    if (fd_ < 0) {
        throw std::system_error(errno, std::system_category(), "fcntl");
    }
    if (::ftruncate(fd_, static_cast<off_t>(region_size(count))) != 0) {
        const int error = errno;
        ::close(fd_);
        throw std::system_error(error, std::system_category(), "ftruncate");
    }
    try {
        slots_ = map_slots(fd_, count);
    } catch (...) {
        ::close(fd_);
        throw;
    }
    // Never claimed by a test, never free: its paths are removed whenever the worker dies.
    process_slot().tag.store(kProcessSlotTag, std::memory_order_release);
}

WorkerSlots::WorkerSlots(int fd, std::size_t count) : fd_(fd), count_(count) {
    slots_ = map_slots(fd, count);
}

WorkerSlots::~WorkerSlots() {
    ::munmap(slots_, region_size(count_));
    ::close(fd_);
}

WorkerSlot* WorkerSlots::find(std::uint64_t tag) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (slots_[i].tag.load(std::memory_order_acquire) == tag) {
            return &slots_[i];
        }
    }
    return nullptr;
}

std::string WorkerSlots::output_of(const WorkerSlot& slot) {
    const std::uint64_t size = slot.output_size.load(std::memory_order_acquire);
    std::string bytes(slot.output, std::min<std::uint64_t>(size, kSlotOutputBytes));
    if (size > kSlotOutputBytes) {
        bytes += "\n[" + std::to_string(size - kSlotOutputBytes) +
                 " more bytes of output were lost with the test's process]\n";
    }
    return bytes;
}

std::vector<std::string> WorkerSlots::paths_of(const WorkerSlot& slot) {
    std::vector<std::string> paths;
    for (const auto& path : slot.paths) {
        const std::size_t length = ::strnlen(path, kSlotPathBytes);
        if (length != 0 && length < kSlotPathBytes) {
            paths.emplace_back(path, length);
        }
    }
    return paths;
}

WorkerSlot* WorkerSlots::claim(std::uint64_t tag) {
    for (std::size_t i = 0; i < count_; ++i) {
        std::uint64_t free = 0;
        if (slots_[i].tag.compare_exchange_strong(free, tag, std::memory_order_acq_rel)) {
            WorkerSlot& slot = slots_[i];
            slot.crash_signal.store(0, std::memory_order_relaxed);
            slot.started_ns.store(0, std::memory_order_relaxed);
            slot.output_size.store(0, std::memory_order_relaxed);
            for (auto& path : slot.paths) {
                path[0] = '\0';
            }
            return &slot;
        }
    }
    return nullptr;
}

void enter_slot(WorkerSlot* slot, void* alternate_stack, std::size_t stack_size) {
    t_slot = slot;
    if (slot != nullptr) {
        slot->started_ns.store(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count(),
                               std::memory_order_release);
    }
    if (alternate_stack != nullptr) {
        stack_t stack{};
        stack.ss_sp = alternate_stack;
        stack.ss_size = stack_size;
        ::sigaltstack(&stack, nullptr);
    }
}

void leave_slot() {
    if (WorkerSlot* slot = t_slot) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        t_slot = nullptr;
        slot->tag.store(0, std::memory_order_release);
    }
}

void mirror_into_slot(void* context, std::string_view bytes) {
    auto* slot = static_cast<WorkerSlot*>(context);
    const std::uint64_t at = slot->output_size.load(std::memory_order_relaxed);
    if (at < kSlotOutputBytes) {
        const std::size_t room = static_cast<std::size_t>(kSlotOutputBytes - at);
        std::memcpy(slot->output + at, bytes.data(), std::min(room, bytes.size()));
    }
    slot->output_size.store(at + bytes.size(), std::memory_order_release);
}

void install_crash_marker() {
    struct sigaction action {};
    action.sa_handler = on_crash;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (const int signal : kCrashSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

std::string crashed_text(int signal) {
    const char* name = ::sigabbrev_np(signal);
    return "the test crashed: " + (name != nullptr ? "SIG" + std::string(name) + " " : "") +
           "(signal " + std::to_string(signal) + ")";
}

std::string crashed_text_for_exit(int status) {
    return "the test crashed: its process exited with status " + std::to_string(status);
}

bool remove_if_the_test_crashes(std::string_view path) noexcept {
    WorkerSlot* slot = t_slot;
    if (slot == nullptr || path.empty() || path.size() >= kSlotPathBytes) {
        return false;
    }
    for (auto& entry : slot->paths) {
        if (entry[0] == '\0') {
            write_entry(entry, path);
            return true;
        }
    }
    return false;
}

void forget_if_the_test_crashes(std::string_view path) noexcept {
    if (WorkerSlot* slot = t_slot; slot != nullptr && forget_in(*slot, path)) {
        return;
    }
    if (WorkerSlots* slots = g_slots.load(std::memory_order_acquire)) {
        for (std::size_t i = 0; i < slots->count(); ++i) {
            if (forget_in(slots->at(i), path)) {
                return;
            }
        }
    }
}

void also_remove_if_the_test_crashes(std::string_view recorded, std::string_view path) noexcept {
    WorkerSlots* slots = g_slots.load(std::memory_order_acquire);
    if (slots == nullptr || path.empty() || path.size() >= kSlotPathBytes) {
        return;
    }
    for (std::size_t i = 0; i < slots->count(); ++i) {
        WorkerSlot& slot = slots->at(i);
        bool found = false;
        for (const auto& entry : slot.paths) {
            found = found || holds(entry, recorded);
        }
        if (!found) {
            continue;
        }
        for (auto& entry : slot.paths) {
            if (entry[0] == '\0') {
                write_entry(entry, path);
                return;
            }
        }
        return;
    }
}

bool remove_if_this_process_dies(std::string_view path) noexcept {
    WorkerSlots* slots = g_slots.load(std::memory_order_acquire);
    if (slots == nullptr || path.empty() || path.size() >= kSlotPathBytes) {
        return false;
    }
    // Whoever records or forgets a path of the process does so under this lock; test threads
    // touch only their own slots.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    for (auto& entry : slots->process_slot().paths) {
        if (entry[0] == '\0') {
            write_entry(entry, path);
            return true;
        }
    }
    return false;
}

void forget_if_this_process_dies(std::string_view path) noexcept {
    if (WorkerSlots* slots = g_slots.load(std::memory_order_acquire)) {
        forget_in(slots->process_slot(), path);
    }
}

void share_slots(WorkerSlots* slots) {
    g_slots.store(slots, std::memory_order_release);
}

}  // namespace runner
