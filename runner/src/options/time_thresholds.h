// Reading the warn and critical times of each kind of test from their settings.
#pragma once

#include "base/environment.h"
#include "options/run_options.h"

namespace runner {

// The defaults, overridden by the settings that are present. A malformed setting throws
// runner::Failure, which stops the process in its main thread.
TimeOptions read_time_options(bool enforce, const Environment& environment);

}  // namespace runner
