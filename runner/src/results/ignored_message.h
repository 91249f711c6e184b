// The message an ignored test is shown with, in every report.
#pragma once

#include <optional>
#include <string>

#include "results/outcome.h"

namespace runner {

// The reason the test gave runner::skip(), or else its table entry's ignore message.
inline const std::optional<std::string>& ignored_message(const TestDescriptor& test,
                                                         const outcome::Ignored& ignored) {
    return ignored.skip_reason ? ignored.skip_reason : test.ignore_message;
}

}  // namespace runner
