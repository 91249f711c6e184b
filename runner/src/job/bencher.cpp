// The Bencher. A measured benchmark first finds how many iterations fill about a millisecond, then
// times a fixed number of such batches, which bench_summary.cpp sums up.
#include "runner/bencher.h"

#include <chrono>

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

}  // namespace runner
