// The option and the setting of the thread count are read apart: the option with the command
// line, the setting only when tests are to run, so that a listing does not trip over it.
#include "options/thread_count.h"

#include <sched.h>
#include <unistd.h>

#include <limits>
#include <variant>

#include "base/number_parse.h"
#include "options/argument_reader.h"
#include "options/option_or_setting.h"

namespace runner {

// An absent option gives an empty result, which lets resolve_thread_count go on to the setting; a
// value that is not a number, or is 0, throws instead.
std::optional<std::size_t> read_test_threads_option(const ReadArguments& read) {
    const std::string* text = read.value("test-threads");
    if (text == nullptr) {
        return std::nullopt;
    }
    const auto count = parse_unsigned(*text);
    if (const auto* error = std::get_if<NumberError>(&count)) {
        throw SettingError{"argument for --test-threads must be a number > 0 (error: " +
                           std::string(error->description) + ")"};
    }
    if (std::get<std::uint64_t>(count) == 0) {
        throw SettingError{"argument for --test-threads must not be 0"};
    }
    return static_cast<std::size_t>(std::get<std::uint64_t>(count));
}

// Counts the processors the calling thread may run on, so a process pinned to 2 of 16 gets 2. If
// the affinity call fails, for instance because the system's mask is larger than `cpu_set_t`, the
// number of online processors is used. The result is at least 1.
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
    // The option wins before the setting is looked at, so a bad setting does no harm here.
    if (option) {
        return *option;
    }
    const std::optional<std::string> setting = environment(kThreadsSetting);
    if (!setting) {
        return available_processors();
    }
    const auto count = parse_unsigned(*setting);
    const auto* value = std::get_if<std::uint64_t>(&count);
    // The null test has to come first because the others dereference `value`. The last one matters
    // only where `std::size_t` is narrower than 64 bits.
    if (value == nullptr || *value == 0 || *value > std::numeric_limits<std::size_t>::max()) {
        // This call does not return, so `value` is non-null and in range below.
        raise_setting_error(
            std::string(kThreadsSetting) + " is `" + *setting + "`, should be a positive integer.",
            SettingError::Shown::as_main_thread_failure);
    }
    return static_cast<std::size_t>(*value);
}

}  // namespace runner
