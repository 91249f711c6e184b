// Nothing but the XML declaration is written until the run ends: the document's counts come
// first and are known only then. The whole document is one line, which keeps it in one piece in
// logs that interleave lines from several processes.
#include "report/junit_format.h"

#include <variant>

#include "base/overloaded.h"
#include "base/trim.h"
#include "report/decimal_text.h"
#include "report/xml_text.h"
#include "results/ignored_message.h"
#include "results/outcome_rules.h"

namespace runner {
namespace {

std::string seconds_text(std::chrono::nanoseconds time) {
    return shortest_decimal(to_seconds(time));
}

std::string_view first_line(std::string_view text) {
    return text.substr(0, text.find('\n'));
}

// The failed attempts before a test's last: <flakyFailure> when it passed in the end,
// <rerunFailure> when it failed or skipped, each with its type, message, failure text and output.
std::string attempt_elements(const TestCompletion& completion) {
    if (!completion.attempt || completion.attempt->earlier_failures.empty()) {
        return {};
    }
    const char* element = std::holds_alternative<outcome::Passed>(completion.outcome)
                              ? "flakyFailure"
                              : "rerunFailure";
    std::string text;
    for (const FailedAttempt& attempt : completion.attempt->earlier_failures) {
        const std::string_view message = first_line(attempt.message);
        text += std::string("<") + element + R"( message=")" + xml_attribute(message) +
                R"(" type=")" + xml_attribute(attempt.type) + R"(">)";
        text += "<stackTrace>" + xml_character_data(attempt.message) + "</stackTrace>";
        if (!attempt.output.empty()) {
            text += "<system-out>" + xml_character_data(attempt.output) + "</system-out>";
        }
        text += std::string("</") + element + ">";
    }
    return text;
}

}  // namespace

JunitCaseName junit_case_name(const TestDescriptor& test) {
    switch (test.kind) {
        case TestKind::integration:
            return {"integration", test.name};
        case TestKind::unit: {
            const std::size_t last = test.name.rfind("::");
            if (last == std::string::npos) {
                return {"root", test.name};
            }
            return {test.name.substr(0, last), test.name.substr(last + 2)};
        }
        case TestKind::documentation: {
            const std::string_view name = test.name;
            const std::size_t separator = name.find(" - ");
            if (separator != std::string_view::npos) {
                return {std::string(trim(name.substr(0, separator))),
                        std::string(trim(name.substr(separator + 3)))};
            }
            break;
        }
        case TestKind::other:
            break;
    }
    return {"unknown", test.name};
}

void JunitFormat::run_started(std::size_t, std::optional<std::uint64_t> shuffle_seed) {
    seed_ = shuffle_seed;
    if (!iteration_) {
        sink_.write(R"(<?xml version="1.0" encoding="UTF-8"?>)");
    } else if (*iteration_ == 1) {
        sink_.write(R"(<?xml version="1.0" encoding="UTF-8"?><testsuites>)");
    }
}

void JunitFormat::iteration_started(const IterationStart& iteration) {
    iteration_ = iteration.number;
}

void JunitFormat::repeat_finished(const RepeatResult&) {
    sink_.write("</testsuites>\n");
}

void JunitFormat::test_finished(const TestCompletion& completion, const RunTally&) {
    // Every test counted in the suite's totals has a case, an ignored table entry too: readers
    // count the cases, and a total that disagrees with them is read differently by each.
    completions_.push_back(completion);
}

void JunitFormat::run_finished(const RunTally& tally) {
    // The tests a run stopped early never finished are skipped cases with the reason, so that the
    // cases add up to `tests` as a CI reader expects.
    const std::size_t skipped = tally.ignored + tally.abandoned.size() + tally.not_run.size();
    // Each iteration's suite has a name and an id of its own, so that a reader keeps them apart,
    // and the seed that reproduces its order.
    std::string document = iteration_ ? std::string() : std::string("<testsuites>");
    const std::string name =
        iteration_ ? "test iteration " + std::to_string(*iteration_) : std::string("test");
    const std::string id = iteration_ ? std::to_string(*iteration_ - 1) : std::string("0");
    document += R"(<testsuite name=")" + name + R"(" package="test" id=")" + id +
                R"(" errors="0" failures=")" + std::to_string(tally.failed) + R"(" tests=")" +
                std::to_string(tally.total) + R"(" skipped=")" + std::to_string(skipped) + R"(" >)";
    if (iteration_ && seed_) {
        document += R"(<properties><property name="shuffle_seed" value=")" +
                    std::to_string(*seed_) + R"("/></properties>)";
    }
    for (const TestCompletion& completion : completions_) {
        document += test_case(completion);
    }
    if (tally.stopped_because) {
        for (const TestDescriptor& test : tally.abandoned) {
            document += skipped_case(test, "abandoned while running: " + *tally.stopped_because);
        }
        for (const TestDescriptor& test : tally.not_run) {
            document += skipped_case(test, "not run: " + *tally.stopped_because);
        }
    }
    document += "<system-out/><system-err/></testsuite>";
    if (!iteration_) {
        document += "</testsuites>\n";
    }
    completions_.clear();
    sink_.write(document);
}

std::string JunitFormat::skipped_case(const TestDescriptor& test, const std::string& message) {
    const JunitCaseName name = junit_case_name(test);
    return R"(<testcase classname=")" + xml_attribute(name.class_name) + R"(" name=")" +
           xml_attribute(name.case_name) + R"(" time="0"><skipped message=")" +
           xml_attribute(message) + R"("/></testcase>)";
}

std::string JunitFormat::test_case(const TestCompletion& completion) const {
    const JunitCaseName name = junit_case_name(completion.descriptor);
    const std::string time =
        seconds_text(completion.exec_time.value_or(std::chrono::nanoseconds::zero()));
    const std::string start = R"(<testcase classname=")" + xml_attribute(name.class_name) +
                              R"(" name=")" + xml_attribute(name.case_name) + R"(" time=")" + time +
                              R"(")";
    const std::string& output = completion.output;
    const auto output_element = [&output] {
        return "<system-out>" + xml_character_data(output) + "</system-out>";
    };
    const auto failure = [&](const std::string& failure_element) {
        std::string element = start + ">" + failure_element + attempt_elements(completion);
        if (!output.empty()) {
            element += output_element();
        }
        return element + "</testcase>";
    };

    const std::string type(failure_type(completion.outcome));
    return std::visit(
        Overloaded{
            [&](const outcome::Passed&) -> std::string {
                const std::string attempts = attempt_elements(completion);
                if ((output.empty() || !show_output_) && attempts.empty()) {
                    return start + "/>";
                }
                return start + ">" + attempts +
                       (output.empty() || !show_output_ ? std::string() : output_element()) +
                       "</testcase>";
            },
            [&](const outcome::Failed&) -> std::string {
                return failure(R"(<failure type=")" + type + R"("/>)");
            },
            [&](const outcome::FailedWithMessage& failed) -> std::string {
                return failure(R"(<failure message=")" + xml_attribute(failed.message) +
                               R"(" type=")" + type + R"("/>)");
            },
            [&](const outcome::Ignored& ignored) -> std::string {
                // A skip on a retry keeps the attempts that failed before it in sight.
                const std::optional<std::string>& message =
                    ignored_message(completion.descriptor, ignored);
                return start + ">" + attempt_elements(completion) +
                       (message ? R"(<skipped message=")" + xml_attribute(*message) + R"("/>)"
                                : std::string("<skipped/>")) +
                       "</testcase>";
            },
            [&](const outcome::BenchResult&) -> std::string {
                return R"(<testcase classname="benchmark::)" + xml_attribute(name.class_name) +
                       R"(" name=")" + xml_attribute(name.case_name) + R"(" time=")" + time +
                       R"(" />)";
            },
            [&](const outcome::FailedCriticalTime&) -> std::string {
                return start + R"(><failure type=")" + type + R"("/></testcase>)";
            },
        },
        completion.outcome);
}

}  // namespace runner
