// What a benchmark's measurements come to.
#pragma once

#include <string>

#include "results/outcome.h"
#include "runner/bencher.h"

namespace runner {

// Median and spread of the samples, in nanoseconds per iteration; a throughput when the
// benchmark told how many bytes an iteration processes.
BenchSummary summarize(const Bencher& bencher);

}  // namespace runner
