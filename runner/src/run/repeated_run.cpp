// The iterations share nothing but the selection: each is handed a fresh copy of it, so one
// iteration's shuffle or retries never leak into the next.
#include "run/repeated_run.h"

#include <algorithm>
#include <memory>
#include <string>

#include "base/siphash.h"
#include "report/report_forwarder.h"
#include "run/selection.h"

namespace runner {
namespace {

// Keeps the names of the failed tests of the iteration that just ended.
class FailedTestNames final : public ReportFormat {
  public:
    explicit FailedTestNames(std::vector<std::string>& names) : names_(names) {}

    void test_finished(const TestCompletion&, const RunTally&) override {}

    void run_finished(const RunTally& tally) override {
        names_.clear();
        for (const auto* entries : {&tally.failures, &tally.time_failures}) {
            for (const ResultEntry& entry : *entries) {
                names_.push_back(entry.descriptor.name);
            }
        }
        std::sort(names_.begin(), names_.end());
    }

  private:
    std::vector<std::string>& names_;
};

// Whether any test of the selection runs at all; a selection with none can never fail.
bool any_test_runs(const std::vector<TestDescriptor>& tests) {
    return std::any_of(tests.begin(), tests.end(),
                       [](const TestDescriptor& test) { return !test.ignore; });
}

}  // namespace

std::uint64_t iteration_seed(std::uint64_t seed, std::uint64_t number) {
    if (number == 1) {
        return seed;
    }
    SipHasher hasher = sip13_zero_key();
    hasher.write_u64_le(seed);
    hasher.write_u64_le(number);
    return hasher.finish();
}

RunResult run_repeatedly(const std::vector<TestDescriptor>& tests, std::size_t filtered_out,
                         std::optional<std::uint64_t> seed, ReportFormat& reports,
                         const RunSettings& settings) {
    const RepeatOptions& repeat = settings.options.repeat;
    std::vector<std::string> failed_names;
    FailedTestNames recorder(failed_names);
    ReportForwarder forwarder;
    forwarder.add_borrowed(reports);
    forwarder.add_borrowed(recorder);

    // An endless run of a selection that can never fail would only fill the screen.
    const bool endless = repeat.until_failure && any_test_runs(tests);
    const std::uint64_t planned = repeat.until_failure ? 1 : repeat.iterations;
    const std::optional<std::uint64_t> of =
        repeat.until_failure ? std::nullopt : std::optional(repeat.iterations);

    RepeatResult summary;
    RunResult last;
    for (std::uint64_t number = 1; endless || number <= planned; ++number) {
        forwarder.iteration_started({number, of});
        std::vector<TestDescriptor> iteration_tests = tests;
        const std::optional<std::uint64_t> number_seed =
            seed ? std::optional(iteration_seed(*seed, number)) : std::nullopt;
        if (number_seed) {
            shuffle(*number_seed, iteration_tests);
        }
        last =
            run_tests(std::move(iteration_tests), filtered_out, number_seed, forwarder, settings);
        summary.iterations = number;
        if (!last.success) {
            ++summary.failed_iterations;
            if (!summary.first_failed) {
                summary.first_failed = number;
                summary.first_failed_seed = number_seed;
                summary.first_failed_tests = failed_names;
            }
        }
        if (last.must_end) {
            // A signal, a test that never returned or the launcher's limit ends the whole run.
            summary.note = "the run stopped in iteration " + std::to_string(number) +
                           (of ? " of " + std::to_string(*of) : std::string());
            break;
        }
        if (last.success) {
            continue;
        }
        if (repeat.until_failure) {
            break;
        }
        if (settings.options.fail_fast) {
            if (number < planned) {
                summary.note = "fail-fast stopped the run after iteration " +
                               std::to_string(number) + " of " + std::to_string(planned);
            }
            break;
        }
    }
    if (repeat.until_failure && !endless) {
        summary.note = "until-failure ran one iteration only: no selected test runs";
    }
    forwarder.repeat_finished(summary);
    return {summary.success(), last.abandoned_threads, last.must_end};
}

}  // namespace runner
