// See thread_count.h.
#include "thread_count.h"

#include <sched.h>
#include <unistd.h>

#include <charconv>

#include "runner/assertions.h"

namespace runner {

// Counts the processors this thread may run on: pinned to 2 of 8, it gives 2. If the mask cannot
// be read, the online count serves, and at least 1 is returned.
std::size_t available_processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<std::size_t>(count);
        }
    }
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<std::size_t>(online) : 1;
}

// The option wins over the setting, which is then not even read.
std::size_t resolve_thread_count(std::optional<std::size_t> option,
                                 const Environment& environment) {
    if (option) {
        return *option;
    }
    const std::optional<std::string> setting = environment(kThreadsSetting);
    if (!setting) {
        return available_processors();
    }
    std::string_view digits = *setting;
    // std::from_chars() takes no plus sign, so one is dropped: "+4" gives 4, while "++4" still
    // fails below.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    std::size_t count = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    // Comparing `end` rejects trailing text such as "4x"; `error` covers overflow.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
        count == 0) {
        fail(std::string(kThreadsSetting) + " is `" + *setting +
             "`, should be a positive integer.");
    }
    return count;
}

}  // namespace runner
