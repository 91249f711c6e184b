// Opening the run's output sink: the one place that weighs the environment's terminal against
// the plain standard output.
#pragma once

#include <memory>

#include "base/environment.h"
#include "terminal/output_sink.h"

namespace runner {

// Chooses once per run between a terminal sink and the plain sink.
std::unique_ptr<OutputSink> open_output_sink(const Environment& environment);

}  // namespace runner
