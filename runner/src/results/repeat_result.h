// What a repeated run tells its reports: where each iteration starts, and how the iterations went.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace runner {

struct IterationStart {
    std::uint64_t number = 1;         // counted from 1
    std::optional<std::uint64_t> of;  // none when the run goes on until an iteration fails
};

struct RepeatResult {
    std::uint64_t iterations = 0;  // the iterations that ran
    std::uint64_t failed_iterations = 0;
    // The first iteration with a failure: its number, its seed when shuffled, and the names of
    // its failed tests, sorted.
    std::optional<std::uint64_t> first_failed;
    std::optional<std::uint64_t> first_failed_seed;
    std::vector<std::string> first_failed_tests;
    // Why the run ended other than as asked (fail-fast, an until-failure run that cannot fail).
    std::optional<std::string> note;

    bool success() const { return failed_iterations == 0; }
};

}  // namespace runner
