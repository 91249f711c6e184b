// The text of a benchmark's summary.
#include "report/bench_summary_text.h"

#include <gtest/gtest.h>

#include <optional>

namespace runner {
namespace {

TEST(BenchSummaryText, WholeNanosecondsAndOptionalThroughput) {
    EXPECT_EQ(bench_summary_text({1234.7, 56.2, std::nullopt}), "1234 ns/iter (+/- 56)");
    EXPECT_EQ(bench_summary_text({100, 0, 512.9}), "100 ns/iter (+/- 0) = 512 MB/s");
}

}  // namespace
}  // namespace runner
