// One registered test: what the runner selects, runs and reports. A table of descriptors is built
// once by the test executable and handed to test_main(); the runner works on copies and never
// changes the table.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace runner {

class Bencher;

enum class TestKind { unit, integration, documentation, other };

// Whether a test passes by failing.
struct ExpectedFailure {
    enum class Mode {
        none,        // the test passes by returning
        any,         // any failure makes it pass
        containing,  // only a failure whose message contains `text` makes it pass
    };
    Mode mode = Mode::none;
    std::string text;
};

struct TestDescriptor {
    std::string name;  // unique in the table; what filters match
    bool ignore = false;
    std::optional<std::string> ignore_message;
    // Where the test function's name stands, relative to the project root; lines and columns
    // count from 1 and end_col is one past the name's last character.
    std::string source_path;
    unsigned start_line = 0;
    unsigned start_col = 0;
    unsigned end_line = 0;
    unsigned end_col = 0;
    ExpectedFailure expected_failure;
    bool compile_fail = false;
    bool compile_only = false;
    TestKind kind = TestKind::unit;
    // How many times a failed test is run again; unset, the run's --retries or TEST_RETRIES.
    std::optional<unsigned> retries;
    // How long the test may run; unset, the run's --time-limit or TEST_TIME_LIMIT, if any.
    std::optional<std::chrono::seconds> time_limit;
    // A test passes by returning and fails by throwing (see assertions.h).
    std::function<void()> run;
    // Set for a benchmark, which is measured instead of run as a test.
    std::function<void(Bencher&)> bench;

    bool is_benchmark() const { return static_cast<bool>(bench); }
};

}  // namespace runner
