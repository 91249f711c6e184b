// A test as a pass of the run queues it: which test, which attempt, and how it must run. The run
// loop takes it from its queue when it starts the test, or hands it to where the tests run ahead
// of its turn, and puts it back when it must run again.
#pragma once

#include <cstddef>
#include <optional>

#include "results/outcome.h"

namespace runner {

struct QueuedTest {
    std::size_t id = 0;
    const TestDescriptor* test = nullptr;
    std::optional<AttemptRecord> attempt;  // none when the test gets one attempt
    // Started before and stopped through no fault of its own (another test crashed its
    // process): run again without a word to the reports.
    bool again = false;
    // To run with no other test beside it: it was stopped by a crash that no thread can be
    // blamed for, or by another test's crash, and must meet neither again.
    bool alone = false;
};

}  // namespace runner
