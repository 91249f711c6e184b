// The median of the batches is the result and the spread between the 5th and 95th percentile its
// deviation, so one descheduled batch does not dominate.
#include "job/bench_summary.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace runner {
namespace {

double percentile(const std::vector<double>& sorted, double fraction) {
    const double position = fraction * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const auto above = static_cast<std::size_t>(std::ceil(position));
    const double weight = position - static_cast<double>(below);
    return sorted[below] * (1 - weight) + sorted[above] * weight;
}

}  // namespace

BenchSummary summarize(const Bencher& bencher) {
    BenchSummary summary;
    std::vector<double> sorted = bencher.samples();
    if (sorted.empty()) {
        return summary;
    }
    std::sort(sorted.begin(), sorted.end());
    summary.median_ns_per_iter = percentile(sorted, 0.5);
    summary.deviation_ns_per_iter = percentile(sorted, 0.95) - percentile(sorted, 0.05);
    if (bencher.bytes != 0 && summary.median_ns_per_iter > 0) {
        const double bytes_per_second =
            static_cast<double>(bencher.bytes) * 1e9 / summary.median_ns_per_iter;
        summary.mib_per_second = bytes_per_second / (1024.0 * 1024.0);
    }
    return summary;
}

}  // namespace runner
