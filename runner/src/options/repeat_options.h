// The options of repeats: how many times the whole selection is run, or whether it is run until an
// iteration fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"

namespace runner {

class ReadArguments;

inline constexpr std::string_view kRepeatSetting = "TEST_REPEAT";
inline constexpr std::string_view kUntilFailure = "until-failure";

struct RepeatOptions {
    std::uint64_t iterations = 1;  // ignored when until_failure is set
    bool until_failure = false;

    // A run of one iteration is an ordinary run and shows nothing of iterations.
    bool repeating() const { return until_failure || iterations > 1; }
};

// Reads --repeat, else the TEST_REPEAT setting, into `options`. Throws SettingError for a value
// that is neither a count above 0 nor "until-failure".
void read_repeat_options(const ReadArguments& read, const Environment& environment,
                         RepeatOptions& options);

}  // namespace runner
