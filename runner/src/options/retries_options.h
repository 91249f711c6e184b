// The options of retries: how many times a failed test is run again, and what a test that failed
// and then passed counts as.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/environment.h"

namespace runner {

class ReadArguments;

inline constexpr std::string_view kRetriesSetting = "TEST_RETRIES";

enum class FlakyResult { pass, fail };

struct RetryOptions {
    unsigned retries = 0;  // for tests whose entry names no count of its own
    FlakyResult flaky_result = FlakyResult::pass;
};

// Reads --retries (else the TEST_RETRIES setting) and --flaky-result into `options`. Throws
// SettingError for the first value that is not valid.
void read_retry_options(const ReadArguments& read, const Environment& environment,
                        RetryOptions& options);

}  // namespace runner
