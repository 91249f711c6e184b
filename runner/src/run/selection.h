// Choosing the tests to run from the table, and the optional shuffle of their order.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "options/run_options.h"

namespace runner {

// The selected tests in table order, whose ignore flag the ignored-test options may clear. The
// table is filtered in place: a caller done with it moves it in, and nothing is copied.
std::vector<TestDescriptor> select_tests(const RunOptions& options,
                                         std::vector<TestDescriptor> tests);

// The seed in use: the given one, else the clock when shuffling is on, else none.
std::optional<std::uint64_t> shuffle_seed(const RunOptions& options);

// Permutes `tests` in place; the same seed over the same names always gives the same order.
void shuffle(std::uint64_t seed, std::vector<TestDescriptor>& tests);

}  // namespace runner
