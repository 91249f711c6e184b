// When this process started, on the steady clock: a launcher's time limit counts from the exec,
// and in a build with a heavy runtime (a sanitizer's) the time before main() is a good part of a
// short limit.
#pragma once

#include <chrono>

namespace process {

// The moment this process was started by exec, as the kernel recorded it (to its clock tick);
// now, when that cannot be read.
std::chrono::steady_clock::time_point process_start_time() noexcept;

}  // namespace process
