// Limits are whole seconds; the largest is kept small enough that no deadline overflows.
#include "options/test_time_limit_options.h"

#include <cstdint>
#include <limits>
#include <variant>

#include "base/number_parse.h"
#include "options/argument_reader.h"
#include "options/option_or_setting.h"

namespace runner {

// Returns the seconds, or nothing with the reason in `why_not`, which each caller puts into its
// own message. `least` is itself allowed, and `why_not` is not touched on success.
std::optional<std::chrono::seconds> parse_seconds(std::string_view text, unsigned least,
                                                  std::string& why_not) {
    const auto parsed = parse_unsigned(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        why_not = error->description;
        return std::nullopt;
    }
    const std::uint64_t value = std::get<std::uint64_t>(parsed);
    // The cap is 4294967295 seconds. In nanoseconds that is about 4.29e18, below the 9.22e18 that
    // a signed 64-bit count can hold.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        why_not = kNumberTooLargeText;
        return std::nullopt;
    }
    if (value < least) {
        why_not = "must be at least " + std::to_string(least);
        return std::nullopt;
    }
    return std::chrono::seconds(value);
}

void read_time_limit_options(const ReadArguments& read, const Environment& environment,
                             TimeLimitOptions& options) {
    std::string why_not;
    if (const std::optional<GivenValue> given =
            option_else_setting(read, "time-limit", environment, kTimeLimitSetting)) {
        // The least value is 1, so "0" is refused with "must be at least 1" and cannot be used to
        // switch off a limit from the setting.
        options.limit = parse_seconds(given->text, 1, why_not);
        if (!options.limit) {
            throw SettingError{
                given->on_command_line
                    ? "argument for --time-limit must be a number of seconds (error: " + why_not +
                          ")"
                    : std::string(kTimeLimitSetting) + " is `" + given->text +
                          "`, should be a number of seconds (" + why_not + ")"};
        }
    }
    // The grace time comes from its setting alone and is read even when no limit is given, so a
    // bad value fails such a run too. Here 0 is valid.
    if (const std::optional<std::string> text = environment(kTimeLimitGraceSetting)) {
        const std::optional<std::chrono::seconds> grace = parse_seconds(*text, 0, why_not);
        if (!grace) {
            throw SettingError{std::string(kTimeLimitGraceSetting) + " is `" + *text +
                               "`, should be a number of seconds (" + why_not + ")"};
        }
        options.grace = *grace;
    }
}

}  // namespace runner
