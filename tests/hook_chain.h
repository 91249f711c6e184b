// The hook-chain suite's table of tests, for the entry point and for checks of the table itself.
#pragma once

#include <vector>

#include "runner/test_descriptor.h"

namespace hook_chain {

// The seven tests in ascending byte order of their names.
std::vector<runner::TestDescriptor> hook_chain_tests();

}  // namespace hook_chain
