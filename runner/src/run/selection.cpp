// Selection keeps table order and never sorts: the table is already in the order tests are
// shown. Shuffling is a pure function of the seed and the selected names, so a seed printed by
// one run reproduces its order on any machine.
#include "run/selection.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "base/siphash.h"
#include "runner/assertions.h"

namespace runner {
namespace {

bool matches(const std::string& name, const std::string& pattern, bool exact) {
    return exact ? name == pattern : name.find(pattern) != std::string::npos;
}

bool matches_any(const std::string& name, const std::vector<std::string>& patterns, bool exact) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [&](const std::string& p) { return matches(name, p, exact); });
}

// Every name in the table is fixed when the executable is built; a name made at run time would
// hash with a different kind, so that the two can never give the same byte stream.
constexpr std::uint64_t kFixedNameKind = 0;

std::uint64_t names_hash(const std::vector<TestDescriptor>& tests) {
    SipHasher hasher = sip13_zero_key();
    hasher.write_u64_le(tests.size());
    for (const TestDescriptor& test : tests) {
        hasher.write_u64_le(kFixedNameKind);
        hasher.write(test.name);
        hasher.write_u8(0xff);
    }
    return hasher.finish();
}

// Each draw hashes the previous state with the names hash, so the sequence depends on both the
// seed and the set of names being shuffled.
class SeededGenerator {
  public:
    SeededGenerator(std::uint64_t seed, std::uint64_t names_hash)
        : state_(seed), names_hash_(names_hash) {}

    std::uint64_t next() {
        SipHasher hasher = sip13_zero_key();
        hasher.write_u64_le(state_);
        hasher.write_u64_le(names_hash_);
        state_ = hasher.finish();
        return state_;
    }

  private:
    std::uint64_t state_;
    std::uint64_t names_hash_;
};

}  // namespace

std::vector<TestDescriptor> select_tests(const RunOptions& options,
                                         std::vector<TestDescriptor> tests) {
    std::erase_if(tests, [&](const TestDescriptor& test) {
        return (!options.filters.empty() &&
                !matches_any(test.name, options.filters, options.exact)) ||
               matches_any(test.name, options.skip, options.exact) ||
               (options.exclude_expected_failure &&
                test.expected_failure.mode != ExpectedFailure::Mode::none) ||
               (options.run_ignored == RunIgnored::only && !test.ignore);
    });
    if (options.run_ignored != RunIgnored::no) {
        for (TestDescriptor& test : tests) {
            test.ignore = false;
        }
    }
    return tests;
}

std::optional<std::uint64_t> shuffle_seed(const RunOptions& options) {
    if (options.shuffle_seed) {
        return options.shuffle_seed;
    }
    if (!options.shuffle) {
        return std::nullopt;
    }
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) {
        fail("Failed to get system time");
    }
    // Cut to the low 64 bits: the seed only has to differ from run to run.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

void shuffle(std::uint64_t seed, std::vector<TestDescriptor>& tests) {
    SeededGenerator generator(seed, names_hash(tests));
    const std::size_t count = tests.size();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t draw = generator.next();
        const std::size_t j = i + static_cast<std::size_t>(draw % (count - i));
        std::swap(tests[i], tests[j]);
    }
}

}  // namespace runner
