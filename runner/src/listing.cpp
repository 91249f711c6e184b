#include "listing.h"

namespace runner {

void list_tests(const RunOptions&, const std::vector<TestDescriptor>&, const Environment&) {}

}  // namespace runner
