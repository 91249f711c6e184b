// What the report-format tests share: a sink that records what a format writes, builders of
// descriptors and completions, a whole run driven through a format, and golden-file checks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "report/report_format.h"
#include "results/outcome_rules.h"
#include "terminal/output_sink.h"

namespace runner::testing {

// Records every write; as a terminal it also records colours as "{<n>:" and "}" around the
// coloured text, so that a test sees which words carry which colour.
class RecordingSink final : public OutputSink {
  public:
    explicit RecordingSink(bool terminal = false) : terminal_(terminal) {}
    void write(std::string_view text) override {
        text_.append(text);
        ++writes_;
    }
    bool is_terminal() const override { return terminal_; }
    void set_color(int color) override { text_ += "{" + std::to_string(color) + ":"; }
    void reset_color() override { text_ += "}"; }

    const std::string& text() const { return text_; }
    int writes() const { return writes_; }

  private:
    bool terminal_;
    std::string text_;
    int writes_ = 0;
};

inline TestDescriptor test_named(std::string name, TestKind kind = TestKind::unit) {
    TestDescriptor test;
    test.name = std::move(name);
    test.kind = kind;
    test.run = [] {};
    return test;
}

inline TestDescriptor ignored_test(std::string name, std::optional<std::string> message) {
    TestDescriptor test = test_named(std::move(name));
    test.ignore = true;
    test.ignore_message = std::move(message);
    return test;
}

inline TestCompletion completion(const TestDescriptor& test, TestOutcome outcome,
                                 std::string output = {},
                                 std::optional<std::chrono::nanoseconds> time = std::nullopt) {
    TestCompletion done;
    done.descriptor = test;
    done.outcome = std::move(outcome);
    done.output = std::move(output);
    done.exec_time = time;
    return done;
}

// Drives a format through a whole run of `completions`, each started just before it finishes and
// counted by the run loop's own rule, as a run on one thread does. Returns whether the run
// succeeded.
inline bool run_through(ReportFormat& format, RunTally& tally,
                        const std::vector<TestCompletion>& completions,
                        std::optional<std::uint64_t> seed = std::nullopt) {
    tally.total = completions.size();
    format.run_started(completions.size(), seed);
    for (const TestCompletion& done : completions) {
        format.test_started(done.descriptor);
        format.test_finished(done, tally);
        record_completion(tally, done);
    }
    format.run_finished(tally);
    return tally.failed == 0;
}

// Compares `actual` with runner/tests/golden/report_test/<file>, the golden files this test
// executable writes; with UPDATE_GOLDEN=1 rewrites the file.
inline void expect_golden(const std::string& file, const std::string& actual) {
    const std::string path = std::string(FORMATS_GOLDEN_DIR) + "/" + file;
    const char* update = std::getenv("UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no golden file " << path << " (run with UPDATE_GOLDEN=1 to write it)";
    std::ostringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(expected.str(), actual) << "differs from " << path;
}

}  // namespace runner::testing
