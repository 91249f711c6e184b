// The worker's side: a start of this program with the worker setting runs tests on the runner's
// behalf, each on a thread of its own as a run in one process does, and sends their completions
// back, until the runner closes its end.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "options/run_options.h"
#include "runner/test_descriptor.h"

namespace runner {

struct WorkerLaunch {
    int parent = 0;
    std::size_t slots = 0;
    std::string key;
};

// What the worker setting says, when it is set and well formed.
std::optional<WorkerLaunch> worker_launch(const std::optional<std::string>& setting);

// Whether this process is the worker `launch` describes: its parent is the runner named, the
// descriptors it names are the pipes and the slots of a runner's start, and the slots carry the
// key. Reads nothing that could block and maps nothing.
bool proves_itself(const WorkerLaunch& launch);

// Runs the worker's loop; ends the process when the runner closes its end.
[[noreturn]] void worker_main(const WorkerLaunch& launch, const RunOptions& options,
                              std::size_t stack_size, const std::vector<TestDescriptor>& table);

}  // namespace runner
