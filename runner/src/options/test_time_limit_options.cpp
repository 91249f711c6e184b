// See time_limit_options.h.
#include "options/test_time_limit_options.h"

#include <cstdint>
#include <limits>
#include <variant>

#include "options/argument_reader.h"
#include "base/number_parse.h"

namespace runner {

std::optional<std::chrono::seconds> parse_seconds(std::string_view text, unsigned least,
                                                  std::string& why_not) {
    const auto parsed = parse_unsigned(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        why_not = error->description;
        return std::nullopt;
    }
    const std::uint64_t value = std::get<std::uint64_t>(parsed);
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

std::optional<std::string> read_time_limit_options(const ReadArguments& read,
                                                   const Environment& environment,
                                                   TimeLimitOptions& options) {
    std::string why_not;
    if (const std::string* text = read.value("time-limit")) {
        options.limit = parse_seconds(*text, 1, why_not);
        if (!options.limit) {
            return "argument for --time-limit must be a number of seconds (error: " + why_not + ")";
        }
    } else if (const std::optional<std::string> text = environment(kTimeLimitSetting)) {
        options.limit = parse_seconds(*text, 1, why_not);
        if (!options.limit) {
            return std::string(kTimeLimitSetting) + " is `" + *text +
                   "`, should be a number of seconds (" + why_not + ")";
        }
    }
    if (const std::optional<std::string> text = environment(kTimeLimitGraceSetting)) {
        const std::optional<std::chrono::seconds> grace = parse_seconds(*text, 0, why_not);
        if (!grace) {
            return std::string(kTimeLimitGraceSetting) + " is `" + *text +
                   "`, should be a number of seconds (" + why_not + ")";
        }
        options.grace = *grace;
    }
    return std::nullopt;
}

}  // namespace runner
