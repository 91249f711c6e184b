// How many tests run at once.
#pragma once

#include <cstddef>
#include <optional>

#include "base/environment.h"

namespace runner {

class ReadArguments;

// The --test-threads value, when given: a count above 0, else a SettingError.
std::optional<std::size_t> read_test_threads_option(const ReadArguments& read);

// The --test-threads value when given; else TEST_THREADS, which must be a positive decimal
// integer (anything else is a failure of the main thread, raised through raise_setting_error); else
// the number of processors this process may use, or 1 when unknown.
std::size_t resolve_thread_count(std::optional<std::size_t> option, const Environment& environment);

// The number of processors the process may run on.
std::size_t available_processors();

}  // namespace runner
