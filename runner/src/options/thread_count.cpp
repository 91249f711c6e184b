// See thread_count.h.
#include "options/thread_count.h"

#include <sched.h>
#include <unistd.h>

#include <limits>
#include <variant>

#include "base/number_parse.h"
#include "runner/assertions.h"

namespace runner {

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

std::size_t resolve_thread_count(std::optional<std::size_t> option,
                                 const Environment& environment) {
    if (option) {
        return *option;
    }
    const std::optional<std::string> setting = environment(kThreadsSetting);
    if (!setting) {
        return available_processors();
    }
    const auto count = parse_unsigned(*setting);
    const auto* value = std::get_if<std::uint64_t>(&count);
    if (value == nullptr || *value == 0 || *value > std::numeric_limits<std::size_t>::max()) {
        fail(std::string(kThreadsSetting) + " is `" + *setting +
             "`, should be a positive integer.");
    }
    return static_cast<std::size_t>(*value);
}

}  // namespace runner
