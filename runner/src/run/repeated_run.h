// A run that repeats the selection: each iteration is a whole run of its own, with its own
// summary, its own shuffled order and fresh retries; the reports learn where each iteration
// starts and, at the end, how the iterations went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "report/report_format.h"
#include "run/run.h"

namespace runner {

// The shuffle seed of iteration `number` (from 1) of a run whose seed is `seed`: the first
// iteration takes the seed itself, so that a seed printed by any run reproduces its order, and
// each later one a seed derived from both, so that the seed reproduces the whole repeated run.
std::uint64_t iteration_seed(std::uint64_t seed, std::uint64_t number);

// Runs `tests` (selected, in table order) once per iteration of settings.options.repeat, shuffling
// each iteration's copy when `seed` is given. The run succeeded when no iteration had a failure.
// Throws what run_tests throws.
RunResult run_repeatedly(const std::vector<TestDescriptor>& tests, std::size_t filtered_out,
                         std::optional<std::uint64_t> seed, ReportFormat& reports,
                         const RunSettings& settings);

}  // namespace runner
