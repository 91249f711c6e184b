// Each setting holds "<warn>,<critical>" in milliseconds. Values are read in the order unit,
// integration, documentation, so that of several malformed settings the first one is reported.
// A value is read as every number setting is (number_parse.h): decimal digits with an optional
// leading "+". A malformed setting is a failure of the main thread.
#include "options/time_thresholds.h"

#include <cstdint>
#include <limits>
#include <string>
#include <variant>

#include "base/number_parse.h"
#include "options/option_or_setting.h"

namespace runner {
namespace {

// A decimal number of milliseconds with an optional leading "+"; anything else, an empty text
// or a number beyond 64 bits included, is not one.
std::optional<std::chrono::nanoseconds> parse_milliseconds(std::string_view text) {
    const auto parsed = parse_unsigned(text);
    const auto* value = std::get_if<std::uint64_t>(&parsed);
    if (value == nullptr) {
        return std::nullopt;
    }
    const std::uint64_t millis = *value;
    // A limit too long for the clock is one that no test reaches.
    constexpr auto kMaxMillis = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds::max())
            .count());
    if (millis > kMaxMillis) {
        return std::chrono::nanoseconds::max();
    }
    return std::chrono::milliseconds(static_cast<std::int64_t>(millis));
}

TimeThreshold read_threshold(std::string_view setting, TimeThreshold fallback,
                             const Environment& environment) {
    const std::optional<std::string> value = environment(setting);
    if (!value) {
        return fallback;
    }
    const std::size_t comma = value->find(',');
    if (comma == std::string::npos) {
        raise_setting_error("Duration variable " + std::string(setting) +
                                " expected to have 2 numbers separated by comma, but got " + *value,
                            SettingError::Shown::as_main_thread_failure);
    }
    const std::string_view parts[] = {std::string_view(*value).substr(0, comma),
                                      std::string_view(*value).substr(comma + 1)};
    std::chrono::nanoseconds durations[2];
    for (int i = 0; i < 2; ++i) {
        const auto duration = parse_milliseconds(parts[i]);
        if (!duration) {
            raise_setting_error("Duration value in variable " + std::string(setting) +
                                    " is expected to be a number, but got " + std::string(parts[i]),
                                SettingError::Shown::as_main_thread_failure);
        }
        durations[i] = *duration;
    }
    if (durations[0] > durations[1]) {
        raise_setting_error("Test execution warn time should be less or equal to the critical time",
                            SettingError::Shown::as_main_thread_failure);
    }
    return TimeThreshold{durations[0], durations[1]};
}

}  // namespace

TimeThreshold TimeOptions::threshold_for(TestKind kind) const {
    switch (kind) {
        case TestKind::unit:
            return unit;
        case TestKind::integration:
            return integration;
        case TestKind::documentation:
            return documentation;
        case TestKind::other:
            break;
    }
    return TimeThreshold{std::chrono::seconds(60), std::chrono::seconds(120)};
}

TimeOptions read_time_options(bool enforce, const Environment& environment) {
    TimeOptions options;
    options.enforce = enforce;
    options.unit = read_threshold(kTimeUnitSetting, options.unit, environment);
    options.integration = read_threshold(kTimeIntegrationSetting, options.integration, environment);
    options.documentation = read_threshold(kTimeDoctestSetting, options.documentation, environment);
    return options;
}

}  // namespace runner
