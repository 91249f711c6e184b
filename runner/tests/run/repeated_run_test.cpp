// The shuffle seed of each iteration of a repeated run.
#include "run/repeated_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace runner {
namespace {

// The first iteration of a repeated run takes the run's seed, so a seed printed by any run works
// for --shuffle-seed alone; the later ones each differ from it and from each other.
TEST(IterationSeed, FirstIsTheRunsSeedLaterOnesDiffer) {
    for (const std::uint64_t seed : {0ULL, 7ULL, 18446744073709551615ULL}) {
        EXPECT_EQ(iteration_seed(seed, 1), seed);
        std::set<std::uint64_t> seeds;
        for (std::uint64_t number = 1; number <= 100; ++number) {
            seeds.insert(iteration_seed(seed, number));
        }
        EXPECT_EQ(seeds.size(), 100u) << seed;
    }
    EXPECT_NE(iteration_seed(7, 2), iteration_seed(8, 2));
}

}  // namespace
}  // namespace runner
