// The memory the runner's process shares with its worker: a slot for each test the worker runs at
// once, naming the test, mirroring what it writes and the paths it must not leave behind, and
// marked by the crash handler when the test's thread crashes. Everything in a slot is written by
// the worker and read by the runner's process once the worker is gone (or, for the output, while
// it runs), so a test's output survives its process whatever happens to that process's heap.
//
// The shared file holds, in order: a header with the key that proves a worker start genuine, the
// slots' small records, and an output area for each slot. Output areas take no address space
// until used: the worker maps a slot's area when a test first claims the slot, and the runner
// reads it with pread(). So a run with many threads reserves what its tests write, not the worst
// case times the slot count, in either process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stack/captured_stack.h"

namespace runner {

inline constexpr std::size_t kSlotOutputBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kSlotPaths = 16;
inline constexpr std::size_t kSlotPathBytes = 4096;
// The key a worker start proves itself with: written in the header by the runner's process, and
// given to the worker in its setting.
inline constexpr std::size_t kSlotsKeyBytes = 32;

// The tag of the slot that holds the paths of the worker as a whole; no test has it.
inline constexpr std::uint64_t kProcessSlotTag = ~std::uint64_t{0};

// How many slots a worker running `threads` tests at once needs: each of those tests may be given
// up on (out of time) and run on in its thread, holding its slot, beside the test started in its
// place; and a test that ends frees its slot a moment after its completion is sent, while the next
// test may start at once, which two more cover.
std::size_t worker_slot_count(std::size_t threads);

struct WorkerSlot {
    // The child tag of the test in the slot; 0 while the slot is free.
    std::atomic<std::uint64_t> tag;
    // The signal the test's thread died of, set by the crash handler; 0 until then.
    std::atomic<int> crash_signal;
    // Set by an exit handler run on the test's thread: the test ended its process with exit() or
    // quick_exit().
    std::atomic<int> ended_process;
    // When the test's thread started, in nanoseconds of the steady clock (shared by the two
    // processes); 0 until then.
    std::atomic<std::int64_t> started_ns;
    // How many bytes the test wrote; only the first kSlotOutputBytes are kept in its output area.
    std::atomic<std::uint64_t> output_size;
    char paths[kSlotPaths][kSlotPathBytes];
    // Where the test's thread was when it crashed, written by the crash handler before it sets
    // crash_signal.
    CapturedStack crash_stack;
};

// The slots, in memory shared through a descriptor (a memfd) that the worker inherits. Pages are
// only taken as they are written.
class WorkerSlots {
  public:
    // Makes new shared slots with a fresh key. Throws std::system_error.
    explicit WorkerSlots(std::size_t count);
    // Maps the slots made by the runner's process, in the worker. Throws std::system_error.
    WorkerSlots(int fd, std::size_t count);
    ~WorkerSlots();
    WorkerSlots(const WorkerSlots&) = delete;
    WorkerSlots& operator=(const WorkerSlots&) = delete;

    int fd() const { return fd_; }
    std::size_t count() const { return count_; }
    // The key in the header, as text.
    std::string key() const;
    WorkerSlot& at(std::size_t i) { return slots_[i]; }
    // The slot of the worker's own paths, which no test claims (its tag is kProcessSlotTag).
    WorkerSlot& process_slot() { return slots_[count_]; }

    // The slot of the test tagged `tag`, or null.
    WorkerSlot* find(std::uint64_t tag);
    // What the test in `slot` wrote, as far as its output area kept it.
    std::string output_of(const WorkerSlot& slot) const;
    // The paths the test holds.
    static std::vector<std::string> paths_of(const WorkerSlot& slot);

    // In the worker: takes a free slot for the test tagged `tag`; null when none is free. The
    // mirror context of the slot (for mirror_into_slot) is `*mirror`.
    WorkerSlot* claim(std::uint64_t tag, void** mirror);

    // Whether the descriptor `fd` holds slots for `count` tests made by the runner's process with
    // `key`: a check that reads and maps nothing it cannot be sure of.
    static bool holds(int fd, std::size_t count, std::string_view key);

    // A slot's output area in the worker (the mirror context claim() gives).
    struct Lane;

  private:
    std::size_t index_of(const WorkerSlot& slot) const {
        return static_cast<std::size_t>(&slot - slots_);
    }

    int fd_ = -1;
    std::size_t count_ = 0;
    void* region_ = nullptr;
    WorkerSlot* slots_ = nullptr;
    std::vector<std::unique_ptr<Lane>> lanes_;  // in the worker, one a slot
};

// In the worker: the calling test thread's slot from now until leave_slot(); its output mirror
// and the alternate stack its crash handler runs on (so that a stack overflow is caught too).
void enter_slot(WorkerSlot* slot, void* alternate_stack, std::size_t stack_size);
void leave_slot();
// Appends bytes to the slot's output copy; `mirror` is the context claim() gave.
void mirror_into_slot(void* mirror, std::string_view bytes);

// In the worker, before any test starts: the handler of the signals a crash ends a process with,
// which marks the crashing thread's slot and lets the signal end the process as it would have;
// and the exit handlers that mark the slot of a test thread that calls exit() or quick_exit().
void install_crash_marker();
// In the worker: the slots every thread may look up a recorded path in.
void share_slots(WorkerSlots* slots);

// The crashed thread's stack as a block for the test's output, to follow what the test wrote
// (`output`): empty when the slot holds no crash or no frame of it.
std::string crash_stack_block(const WorkerSlot& slot, std::string_view output);

// The line that names what ended a crashed test: "the test crashed: SIGSEGV (signal 11)".
std::string crashed_text(int signal);
std::string crashed_text_for_exit(int status);
// The line for a test whose process lost its channel to the runner.
std::string channel_lost_text();

}  // namespace runner
