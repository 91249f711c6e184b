// The benchmark summary's text, in whole nanoseconds: one function shared by the terse report and
// the log file so that both show a benchmark alike.

#include "report/bench_summary_text.h"

namespace runner {
namespace {

std::string whole(double value) {
    return std::to_string(static_cast<long long>(value));
}

}  // namespace

std::string bench_summary_text(const BenchSummary& summary) {
    std::string text = whole(summary.median_ns_per_iter) + " ns/iter (+/- " +
                       whole(summary.deviation_ns_per_iter) + ")";
    if (summary.mib_per_second) {
        text += " = " + whole(*summary.mib_per_second) + " MB/s";
    }
    return text;
}

}  // namespace runner
