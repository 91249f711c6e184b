// How many tests run at once.
#pragma once

#include <cstddef>
#include <optional>

#include "base/environment.h"

namespace runner {

// The --test-threads value when given; else TEST_THREADS, which must be a positive decimal
// integer (anything else throws runner::Failure, which ends the process with the failure report
// of thread 'main'); else the number of processors this process may use, or 1 when unknown.
std::size_t resolve_thread_count(std::optional<std::size_t> option, const Environment& environment);

// The number of processors the process may run on.
std::size_t available_processors();

}  // namespace runner
