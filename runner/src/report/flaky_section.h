// The "flaky" section of the pretty and terse reports: the output of every failed attempt that
// another attempt followed, then the tests it concerns.
#pragma once

#include "terminal/output_sink.h"
#include "results/outcome.h"

namespace runner {

// Writes nothing when no test had a failed attempt before its last.
void write_flaky_section(OutputSink& sink, const RunTally& tally);

// "flaky: passed on attempt 2 of 3".
std::string flaky_pass_text(const AttemptRecord& attempt);

}  // namespace runner
