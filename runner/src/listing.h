// Listing mode: naming the selected tests instead of running them.
#pragma once

#include <vector>

#include "base/environment.h"
#include "options/run_options.h"

namespace runner {

// Throws std::system_error on an output error.
void list_tests(const RunOptions& options, const std::vector<TestDescriptor>& tests,
                const Environment& environment);

}  // namespace runner
