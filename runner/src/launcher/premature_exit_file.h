// The premature-exit marker: a file that a launcher names in TEST_PREMATURE_EXIT_FILE and that
// exists from the start of the process until the runner ends it with a result, so that the
// launcher can tell a crash, abort or kill from a result.
#pragma once

#include <string_view>

#include "base/environment.h"

namespace runner {

inline constexpr std::string_view kPrematureExitFileSetting = "TEST_PREMATURE_EXIT_FILE";

// Creates the marker (throws std::system_error naming the setting and the path). A regular file
// already there (left by an earlier run that was killed) does not stop the run: it is not this
// run's to remove, so it is left as it is, with a warning on standard error.
void arm_premature_exit_marker(const Environment& environment);

// Removes the marker this run made; may be called on any way out, any number of times.
void disarm_premature_exit_marker() noexcept;

}  // namespace runner
