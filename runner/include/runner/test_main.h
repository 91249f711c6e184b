// The test executable's entry into the runner.
#pragma once

#include <vector>

#include "runner/test_descriptor.h"

namespace runner {

// Reads the command line (argv[0] is the executable's name) and the environment settings, then
// runs, lists or describes the tests. Returns when the run succeeded, the help was printed or the
// tests were listed; ends the process with status 101 on every unsuccessful end.
void test_main(int argc, char** argv, std::vector<TestDescriptor> tests);

}  // namespace runner
