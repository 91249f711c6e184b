// The memory the runner's process shares with its worker: a slot for each test the worker runs at
// once, naming the test, mirroring what it writes and the paths it must not leave behind, and
// marked by the crash handler when the test's thread crashes. Everything in a slot is written by
// the worker and read by the runner's process once the worker is gone (or, for the output, while
// it runs), so a test's output survives its process whatever happens to that process's heap.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

inline constexpr std::size_t kSlotOutputBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kSlotPaths = 16;
inline constexpr std::size_t kSlotPathBytes = 4096;

// The tag of the slot that holds the paths of the worker as a whole; no test has it.
inline constexpr std::uint64_t kProcessSlotTag = ~std::uint64_t{0};

struct WorkerSlot {
    // The child tag of the test in the slot; 0 while the slot is free.
    std::atomic<std::uint64_t> tag;
    // The signal the test's thread died of, set by the crash handler; 0 until then.
    std::atomic<int> crash_signal;
    // When the test's thread started, in nanoseconds of the steady clock (shared by the two
    // processes); 0 until then.
    std::atomic<std::int64_t> started_ns;
    // How many bytes the test wrote; only the first kSlotOutputBytes are kept in `output`.
    std::atomic<std::uint64_t> output_size;
    char paths[kSlotPaths][kSlotPathBytes];
    char output[kSlotOutputBytes];
};

// The slots, in memory shared through a descriptor (a memfd) that the worker inherits. Pages are
// only taken as they are written.
class WorkerSlots {
  public:
    // Makes new shared slots. Throws std::system_error.
    explicit WorkerSlots(std::size_t count);
    // Maps the slots made by the runner's process, in the worker.
    WorkerSlots(int fd, std::size_t count);
    ~WorkerSlots();
    WorkerSlots(const WorkerSlots&) = delete;
    WorkerSlots& operator=(const WorkerSlots&) = delete;

    int fd() const { return fd_; }
    std::size_t count() const { return count_; }
    WorkerSlot& at(std::size_t i) { return slots_[i]; }
    // The slot of the worker's own paths, which no test claims (its tag is kProcessSlotTag).
    WorkerSlot& process_slot() { return slots_[count_]; }

    // The slot of the test tagged `tag`, or null.
    WorkerSlot* find(std::uint64_t tag);
    // What the test wrote, as far as the slot kept it.
    static std::string output_of(const WorkerSlot& slot);
    // The paths the test holds.
    static std::vector<std::string> paths_of(const WorkerSlot& slot);

    // In the worker: takes a free slot for the test tagged `tag`; null when none is free.
    WorkerSlot* claim(std::uint64_t tag);

  private:
    int fd_ = -1;
    std::size_t count_ = 0;
    WorkerSlot* slots_ = nullptr;
};

// In the worker: the calling test thread's slot from now until leave_slot(); its output mirror
// and the alternate stack its crash handler runs on (so that a stack overflow is caught too).
void enter_slot(WorkerSlot* slot, void* alternate_stack, std::size_t stack_size);
void leave_slot();
// Appends bytes to the slot's output copy.
void mirror_into_slot(void* slot, std::string_view bytes);

// In the worker, before any test starts: the handler of the signals a crash ends a process with,
// which marks the crashing thread's slot and lets the signal end the process as it would have.
void install_crash_marker();
// In the worker: the slots every thread may look up a recorded path in.
void share_slots(WorkerSlots* slots);

// The line that names what ended a crashed test: "the test crashed: SIGSEGV (signal 11)".
std::string crashed_text(int signal);
std::string crashed_text_for_exit(int status);

}  // namespace runner
