// The options of the per-test time limit: how long a test may run before it is failed and its
// children are asked to end, and how long they then have before they are killed and the test's
// thread is given up on.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"

namespace runner {

class ReadArguments;

inline constexpr std::string_view kTimeLimitSetting = "TEST_TIME_LIMIT";
inline constexpr std::string_view kTimeLimitGraceSetting = "TEST_TIME_LIMIT_GRACE";

struct TestTimeLimitOptions {
    // For tests whose entry names none; none: no limit.
    std::optional<std::chrono::milliseconds> limit;
    std::chrono::milliseconds grace{std::chrono::seconds(5)};
};

// Reads --time-limit (else the TEST_TIME_LIMIT setting) and TEST_TIME_LIMIT_GRACE into `options`.
// Throws SettingError for the first value that is not valid.
void read_test_time_limit_options(const ReadArguments& read, const Environment& environment,
                                  TestTimeLimitOptions& options);

// A count of whole seconds from an option or a setting, at least `least`, or why it is not one.
// The largest accepted count (136 years) keeps every deadline the run works out representable.
std::optional<std::chrono::seconds> parse_seconds(std::string_view text, unsigned least,
                                                  std::string& why_not);

// A decimal number of seconds to the millisecond ("1", "1.5", "0.001", ".5"), at least
// `least`, or why it is not one. The same largest value as parse_seconds().
std::optional<std::chrono::milliseconds> parse_decimal_seconds(std::string_view text,
                                                               std::chrono::milliseconds least,
                                                               std::string& why_not);

// A duration as a user would write it back: "1 s", "0.5 s", "1.25 s".
std::string seconds_text(std::chrono::milliseconds duration);

}  // namespace runner
