// The kernel keeps a process's start in clock ticks since boot, on the clock that counts suspend
// too; the age that gives, taken from the steady clock's now, is the start on the steady clock.
#include "process/process_start.h"

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "proc_text.h"

namespace process {

std::chrono::steady_clock::time_point process_start_time() noexcept {
    const auto now = std::chrono::steady_clock::now();
    try {
        std::ifstream in("/proc/self/stat", std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
        const std::optional<StatFields> stat = parse_stat(text);
        const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
        timespec boot{};
        if (!stat || ticks_per_second <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) {
            return now;
        }
        const auto since_boot =
            std::chrono::seconds(boot.tv_sec) + std::chrono::nanoseconds(boot.tv_nsec);
        const auto started_after_boot = std::chrono::nanoseconds(
            static_cast<std::int64_t>(stat->start_ticks) * (1'000'000'000 / ticks_per_second));
        const auto age = since_boot - started_after_boot;
        return age > std::chrono::nanoseconds::zero()
                   ? now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(age)
                   : now;
    } catch (...) {
        return now;
    }
}

}  // namespace process
