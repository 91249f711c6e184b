/*
 * Keeps every test in its given order; of the options, only the seed is read.
 */
#include "selection.h"

namespace runner {

std::vector<TestDescriptor> select_tests(const RunOptions&,
                                         const std::vector<TestDescriptor>& tests) {
    return tests;
}

// Empty when the options carry no seed, even with shuffling on.
std::optional<std::uint64_t> shuffle_seed(const RunOptions& options) { return options.shuffle_seed; }

void shuffle(std::uint64_t, std::vector<TestDescriptor>&) {}

}  // namespace runner
