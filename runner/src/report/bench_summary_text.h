// The one-line summary of a benchmark's measurements, as the terse report and the log file show
// it.
#pragma once

#include <string>

#include "results/outcome.h"

namespace runner {

// "<median> ns/iter (+/- <deviation>)" in whole nanoseconds, then " = <n> MB/s" when the
// benchmark measured a throughput.
std::string bench_summary_text(const BenchSummary& summary);

}  // namespace runner
