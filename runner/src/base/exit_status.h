// The runner's exit status for every unsuccessful end: a failed test, a bad option or setting, an
// output error, a run stopped early.
#pragma once

namespace runner {

inline constexpr int kFailureStatus = 101;

}  // namespace runner
