// What a benchmark's measurements come to.
#pragma once

#include <string>

#include "runner/bencher.h"
#include "results/outcome.h"

namespace runner {

// Median and spread of the samples, in nanoseconds per iteration; a throughput when the
// benchmark told how many bytes an iteration processes.
BenchSummary summarize(const Bencher& bencher);

}  // namespace runner
