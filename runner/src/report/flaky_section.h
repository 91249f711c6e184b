// The "flaky" section of the pretty and terse reports: the output of every failed attempt of a
// test that passed in the end, then those tests; and the same for the tests that skipped after a
// failed attempt, under a heading of their own.
#pragma once

#include "results/outcome.h"
#include "terminal/output_sink.h"

namespace runner {

// Writes nothing when no test passed or skipped after a failed attempt. The failed attempts of a
// test that failed in the end go with its failure (write_failure_sections()).
void write_flaky_section(OutputSink& sink, const RunTally& tally);

// "flaky: passed on attempt 2 of 3".
std::string flaky_pass_text(const AttemptRecord& attempt);

}  // namespace runner
