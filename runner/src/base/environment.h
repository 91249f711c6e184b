// The environment settings the runner reads. A setting that is present but not valid UTF-8 text
// counts as absent everywhere in the runner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

using Environment = std::function<std::optional<std::string>(std::string_view name)>;

// Reads the process's own environment.
Environment process_environment();

// The setting's value, with an empty value counted as unset.
inline std::optional<std::string> non_empty_setting(const Environment& environment,
                                                    std::string_view name) {
    std::optional<std::string> value = environment(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// A switch setting is on when it is set to anything but "0".
inline bool switched_on(const std::optional<std::string>& value) {
    return value.has_value() && *value != "0";
}

// Setting names.
inline constexpr std::string_view kThreadsSetting = "TEST_THREADS";
inline constexpr std::string_view kNoCaptureSetting = "TEST_NOCAPTURE";
inline constexpr std::string_view kShuffleSetting = "TEST_SHUFFLE";
inline constexpr std::string_view kShuffleSeedSetting = "TEST_SHUFFLE_SEED";
inline constexpr std::string_view kUnstableOptionsSetting = "TEST_UNSTABLE_OPTIONS";
inline constexpr std::string_view kTimeUnitSetting = "TEST_TIME_UNIT";
inline constexpr std::string_view kTimeIntegrationSetting = "TEST_TIME_INTEGRATION";
inline constexpr std::string_view kTimeDoctestSetting = "TEST_TIME_DOCTEST";
inline constexpr std::string_view kMinStackSetting = "TEST_MIN_STACK";
inline constexpr std::string_view kBacktraceSetting = "TEST_BACKTRACE";
// Not ours: the convention many programs follow for turning colour off.
inline constexpr std::string_view kNoColorSetting = "NO_COLOR";

}  // namespace runner
