// Benchmarks: a benchmark function receives a Bencher and hands it the code to time. In a
// benchmark run the code is repeated until the timing is stable; in a test run it runs once, so a
// benchmark is also checked for working.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace runner {

class Bencher {
  public:
    enum class Mode { run_once, measure };
    explicit Bencher(Mode mode) : mode_(mode) {}

    // Runs `body` repeatedly (once in run_once mode) and records nanoseconds per iteration.
    void iter(const std::function<void()>& body);

    // Bytes processed by one iteration; when set, the summary includes a throughput.
    std::uint64_t bytes = 0;

    // Nanoseconds per iteration of each timed sample.
    const std::vector<double>& samples() const { return samples_; }

  private:
    Mode mode_;
    std::vector<double> samples_;
};

}  // namespace runner
