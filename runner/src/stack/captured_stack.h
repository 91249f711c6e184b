// A thread's call stack as return addresses, taken with async-signal-safe calls only, so that a
// crash handler or a signal sent to a running thread can take it. Each frame is kept as its
// module's path and its address within that module's ELF image (the load bias taken off), so
// that another process running the same executable can name it: a crashed worker's stack is
// read by the runner's process after the worker is gone.
#pragma once

#include <cstddef>
#include <cstdint>

namespace runner {

// Plain data of a fixed size, at home in memory shared between processes.
struct CapturedStack {
    static constexpr std::size_t kFrames = 64;
    static constexpr std::size_t kModules = 8;
    static constexpr std::size_t kModulePathBytes = 256;
    // The module index of a frame whose module could not be found or kept: its address is the
    // raw one of the process that took it.
    static constexpr std::uint8_t kNoModule = 0xff;

    struct Frame {
        std::uint64_t address;  // within its module's ELF image
        std::uint8_t module;    // index into modules, or kNoModule
        // The address is that of the instruction itself (a fault), not a return address that
        // points just past its call.
        std::uint8_t exact;
    };

    std::uint32_t count;
    // More frames were there than kFrames.
    std::uint32_t cut;
    std::uint32_t module_count;
    Frame frames[kFrames];
    // Module paths, NUL-terminated; empty for the main executable.
    char modules[kModules][kModulePathBytes];
};

// Takes the calling thread's stack into `into`, its innermost `skip` frames left out (this
// function's own always is). From a signal handler, `from_signal` leaves out every frame up to
// the one the signal interrupted, so the stack starts where the thread was. Async-signal-safe
// once prime_stack_capture() has run.
void capture_stack(CapturedStack& into, std::size_t skip = 0, bool from_signal = false) noexcept;

// Loads and binds what capture_stack() needs, outside any handler: call once at start-up.
void prime_stack_capture() noexcept;

}  // namespace runner
