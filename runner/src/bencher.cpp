// The Bencher and its summary. A measured benchmark first finds how many iterations fill about a
// millisecond, then times a fixed number of such batches; the median of the batches is the
// result and the spread between the 5th and 95th percentile its deviation, so one descheduled
// batch does not dominate.
#include "runner/bencher.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "bench_summary.h"

namespace runner {
namespace {

constexpr int kSamples = 50;
constexpr auto kBatchTarget = std::chrono::milliseconds(1);

double time_batch(const std::function<void()>& body, std::uint64_t iterations) {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < iterations; ++i) {
        body();
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count();
}

double percentile(const std::vector<double>& sorted, double fraction) {
    const double position = fraction * static_cast<double>(sorted.size() - 1);
    const auto below = static_cast<std::size_t>(std::floor(position));
    const auto above = static_cast<std::size_t>(std::ceil(position));
    const double weight = position - static_cast<double>(below);
    return sorted[below] * (1 - weight) + sorted[above] * weight;
}

}  // namespace

void Bencher::iter(const std::function<void()>& body) {
    samples_.clear();
    if (mode_ == Mode::run_once) {
        samples_.push_back(time_batch(body, 1));
        return;
    }
    std::uint64_t iterations = 1;
    const double target = std::chrono::duration<double, std::nano>(kBatchTarget).count();
    while (true) {
        const double elapsed = time_batch(body, iterations);
        if (elapsed >= target || iterations >= (1ULL << 40)) {
            break;
        }
        iterations *= 2;
    }
    for (int i = 0; i < kSamples; ++i) {
        samples_.push_back(time_batch(body, iterations) / static_cast<double>(iterations));
    }
}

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
