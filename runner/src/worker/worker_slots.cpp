// The crash handler may run on a thread whose heap is corrupted: it touches only its own slot,
// through a pointer set before the test started, with atomic stores, and calls nothing but
// async-signal-safe functions.
#include "worker/worker_slots.h"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include "runner/crash_cleanup.h"
#include "stack/stack_text.h"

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
// Whoever reads or writes a slot's paths in the worker does so under this lock: a test thread may
// look through every slot's paths while another claims a slot and clears them. The runner's
// process reads them only once the worker is gone.
std::mutex g_paths_mutex;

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

// Set once a test thread has called exit(): the process is being torn down under the threads
// still running, and whatever crashes then is not theirs to answer for.
std::atomic<bool> g_ended_by_a_test{false};

void on_crash(int signal) {
    if (WorkerSlot* slot = t_slot; slot != nullptr && !g_ended_by_a_test.load()) {
        // From where the signal struck; the runner's process names the frames.
        capture_stack(slot->crash_stack, 0, true);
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

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

std::size_t round_up(std::size_t bytes) {
    return (bytes + page_size() - 1) / page_size() * page_size();
}

// The header: the key, then room to the end of its page.
constexpr std::size_t kHeaderBytes = 4096;

void mark_ended_process() {
    if (WorkerSlot* slot = t_slot) {
        g_ended_by_a_test.store(true);
        slot->ended_process.store(1, std::memory_order_release);
    }
}

// The tests' records, and one more after them for the paths of the worker as a whole; mapped in
// both processes for the whole run.
std::size_t records_size(std::size_t count) {
    return round_up(kHeaderBytes + (count + 1) * sizeof(WorkerSlot));
}

std::size_t output_offset(std::size_t count, std::size_t index) {
    return records_size(count) + index * kSlotOutputBytes;
}

std::size_t file_size(std::size_t count) {
    return output_offset(count, count);
}

void* map_records(int fd, std::size_t count) {
    void* memory = ::mmap(nullptr, records_size(count), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        throw std::system_error(errno, std::system_category(), "mmap");
    }
    return memory;
}

}  // namespace

// A slot's output area as the worker sees it: mapped when a test first claims the slot, and
// kept for the next test in it. Null when it could not be mapped: the test's output then goes
// only where it always goes, and a crash keeps none of it.
struct WorkerSlots::Lane {
    WorkerSlot* slot = nullptr;
    char* output = nullptr;
};

std::size_t worker_slot_count(std::size_t threads) {
    return 2 * std::max<std::size_t>(threads, 1) + 2;
}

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
    try {
        // The output areas are a hole in the file until written.
        if (::ftruncate(fd_, static_cast<off_t>(file_size(count))) != 0) {
            throw std::system_error(errno, std::system_category(), "ftruncate");
        }
        char key[kSlotsKeyBytes / 2];
        if (::getrandom(key, sizeof key, 0) != static_cast<ssize_t>(sizeof key)) {
            throw std::system_error(errno, std::system_category(), "getrandom");
        }
        region_ = map_records(fd_, count);
        static constexpr char kDigits[] = "0123456789abcdef";
        auto* header = static_cast<char*>(region_);
        for (std::size_t i = 0; i < sizeof key; ++i) {
            header[2 * i] = kDigits[static_cast<unsigned char>(key[i]) >> 4];
            header[2 * i + 1] = kDigits[static_cast<unsigned char>(key[i]) & 0xf];
        }
    } catch (...) {
        ::close(fd_);
        throw;
    }
    slots_ = reinterpret_cast<WorkerSlot*>(static_cast<char*>(region_) + kHeaderBytes);
    // Never claimed by a test, never free: its paths are removed whenever the worker dies.
    process_slot().tag.store(kProcessSlotTag, std::memory_order_release);
}

WorkerSlots::WorkerSlots(int fd, std::size_t count) : fd_(fd), count_(count) {
    region_ = map_records(fd, count);
    slots_ = reinterpret_cast<WorkerSlot*>(static_cast<char*>(region_) + kHeaderBytes);
    for (std::size_t i = 0; i < count; ++i) {
        lanes_.push_back(std::make_unique<Lane>());
        lanes_.back()->slot = &slots_[i];
    }
}

WorkerSlots::~WorkerSlots() {
    for (const auto& lane : lanes_) {
        if (lane->output != nullptr) {
            ::munmap(lane->output, kSlotOutputBytes);
        }
    }
    ::munmap(region_, records_size(count_));
    ::close(fd_);
}

std::string WorkerSlots::key() const {
    return std::string(static_cast<const char*>(region_), kSlotsKeyBytes);
}

bool WorkerSlots::holds(int fd, std::size_t count, std::string_view key) {
    struct stat status {};
    if (key.size() != kSlotsKeyBytes || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        static_cast<std::uint64_t>(status.st_size) != file_size(count)) {
        return false;
    }
    char header[kSlotsKeyBytes];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        return false;
    }
    // Compared in full whatever differs, as keys are.
    unsigned char differ = 0;
    for (std::size_t i = 0; i < kSlotsKeyBytes; ++i) {
        differ |= static_cast<unsigned char>(header[i] ^ key[i]);
    }
    return differ == 0;
}

WorkerSlot* WorkerSlots::find(std::uint64_t tag) {
    for (std::size_t i = 0; i < count_; ++i) {
        if (slots_[i].tag.load(std::memory_order_acquire) == tag) {
            return &slots_[i];
        }
    }
    return nullptr;
}

std::string WorkerSlots::output_of(const WorkerSlot& slot) const {
    const std::uint64_t size = slot.output_size.load(std::memory_order_acquire);
    std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(size, kSlotOutputBytes)),
                      '\0');
    const std::size_t index = index_of(slot);
    std::size_t got = 0;
    if (index < count_) {
        while (got < bytes.size()) {
            const ssize_t read = ::pread(fd_, bytes.data() + got, bytes.size() - got,
                                         static_cast<off_t>(output_offset(count_, index) + got));
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read <= 0) {
                break;
            }
            got += static_cast<std::size_t>(read);
        }
    }
    bytes.resize(got);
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

WorkerSlot* WorkerSlots::claim(std::uint64_t tag, void** mirror) {
    for (std::size_t i = 0; i < count_; ++i) {
        std::uint64_t free = 0;
        if (slots_[i].tag.compare_exchange_strong(free, tag, std::memory_order_acq_rel)) {
            WorkerSlot& slot = slots_[i];
            slot.crash_signal.store(0, std::memory_order_relaxed);
            slot.crash_stack.count = 0;
            slot.ended_process.store(0, std::memory_order_relaxed);
            slot.started_ns.store(0, std::memory_order_relaxed);
            slot.output_size.store(0, std::memory_order_relaxed);
            {
                std::lock_guard lock(g_paths_mutex);
                for (auto& path : slot.paths) {
                    path[0] = '\0';
                }
            }
            Lane& lane = *lanes_[i];
            if (lane.output == nullptr) {
                void* area = ::mmap(nullptr, kSlotOutputBytes, PROT_READ | PROT_WRITE, MAP_SHARED,
                                    fd_, static_cast<off_t>(output_offset(count_, i)));
                lane.output = area != MAP_FAILED ? static_cast<char*>(area) : nullptr;
            }
            *mirror = &lane;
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
    // Only the lane's own test writes it, under its capture's lock.
    const auto* lane = static_cast<const WorkerSlots::Lane*>(context);
    WorkerSlot* slot = lane->slot;
    const std::uint64_t at = slot->output_size.load(std::memory_order_relaxed);
    if (at < kSlotOutputBytes && lane->output != nullptr) {
        const std::size_t room = static_cast<std::size_t>(kSlotOutputBytes - at);
        std::memcpy(lane->output + at, bytes.data(), std::min(room, bytes.size()));
    }
    slot->output_size.store(at + bytes.size(), std::memory_order_release);
}

void install_crash_marker() {
    // Nothing the crash handler's stack capture needs is left to load inside it.
    prime_stack_capture();
    // An exit handler runs on the thread that calls exit(): the test that ended the process.
    std::atexit(mark_ended_process);
    std::at_quick_exit(mark_ended_process);
    struct sigaction action {};
    action.sa_handler = on_crash;
    ::sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
    for (const int signal : kCrashSignals) {
        ::sigaction(signal, &action, nullptr);
    }
}

std::string crash_stack_block(const WorkerSlot& slot, std::string_view output) {
    if (slot.crash_signal.load(std::memory_order_acquire) == 0) {
        return {};
    }
    return stack_block(output, "stack of the thread that crashed", slot.crash_stack);
}

std::string crashed_text(int signal) {
    const char* name = ::sigabbrev_np(signal);
    return "the test crashed: " + (name != nullptr ? "SIG" + std::string(name) + " " : "") +
           "(signal " + std::to_string(signal) + ")";
}

std::string crashed_text_for_exit(int status) {
    return "the test crashed: its process exited with status " + std::to_string(status);
}

std::string channel_lost_text() {
    return "the test crashed: its process lost its channel to the runner (a descriptor of the "
           "runner's was closed or replaced)";
}

bool remove_if_the_test_crashes(std::string_view path) noexcept {
    WorkerSlot* slot = t_slot;
    if (slot == nullptr || path.empty() || path.size() >= kSlotPathBytes) {
        return false;
    }
    std::lock_guard lock(g_paths_mutex);
    for (auto& entry : slot->paths) {
        if (entry[0] == '\0') {
            write_entry(entry, path);
            return true;
        }
    }
    return false;
}

void forget_if_the_test_crashes(std::string_view path) noexcept {
    std::lock_guard lock(g_paths_mutex);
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
    std::lock_guard lock(g_paths_mutex);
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
    std::lock_guard lock(g_paths_mutex);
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
        std::lock_guard lock(g_paths_mutex);
        forget_in(slots->process_slot(), path);
    }
}

void share_slots(WorkerSlots* slots) {
    g_slots.store(slots, std::memory_order_release);
}

}  // namespace runner
