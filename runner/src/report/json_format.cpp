// Records are put together as text rather than through a JSON library: the layout (a space
// inside the braces and after every ":" and ","), the member order and the escaping are all
// fixed, and consumers compare them byte for byte.
#include "report/json_format.h"

#include <string>
#include <variant>

#include "base/overloaded.h"
#include "report/decimal_text.h"
#include "report/json_text.h"
#include "results/ignored_message.h"
#include "runner/utf8.h"

namespace runner {
namespace {

// Text that is not valid UTF-8 (a name or message built from raw bytes) is decoded with
// replacement characters first, so that every record stays valid JSON.
std::string quoted(std::string_view text) {
    return "\"" + json_escape(decode_utf8_lossy(text)) + "\"";
}

// Starts with its own comma, so it can only follow another member; without a time it is empty and
// the member is missing altogether. 1500000000 ns gives an exec_time of 1.5.
std::string exec_time_member(std::optional<std::chrono::nanoseconds> time) {
    return time ? ", \"exec_time\": " + shortest_decimal(to_seconds(*time)) : std::string();
}

// Returns a complete list of members, without a leading comma, ready for write_record(). The
// figures keep their fractions here, unlike in the benchmark summary's text, which shows whole
// numbers.
std::string bench_record(const TestDescriptor& test, const BenchSummary& summary) {
    std::string members = "\"type\": \"bench\", \"name\": " + quoted(test.name) +
                          ", \"median\": " + shortest_decimal(summary.median_ns_per_iter) +
                          ", \"deviation\": " + shortest_decimal(summary.deviation_ns_per_iter);
    if (summary.mib_per_second) {
        members += ", \"mib_per_second\": " + shortest_decimal(*summary.mib_per_second);
    }
    return members;
}

// Like exec_time_member(), brings its own leading comma and is appended after other members.
std::string attempt_member(const AttemptRecord& attempt) {
    return ", \"attempt\": " + std::to_string(attempt.number);
}

}  // namespace

// The seed is a member only when one was passed in; a reader takes its absence to mean that there
// is none.
void JsonFormat::run_started(std::size_t test_count, std::optional<std::uint64_t> shuffle_seed) {
    std::string members = "\"type\": \"suite\", \"event\": \"started\", \"test_count\": " +
                          std::to_string(test_count);
    if (shuffle_seed) {
        members += ", \"shuffle_seed\": " + std::to_string(*shuffle_seed);
    }
    write_record(members);
}

void JsonFormat::test_started(const TestDescriptor& test) {
    write_record("\"type\": \"test\", \"event\": \"started\", \"name\": " + quoted(test.name));
}

// The "timeout" event is a notice about a test that is still running, not a result. A test failed
// for its time is written by write_test_result() as "failed" with a reason.
void JsonFormat::test_still_running(const TestDescriptor& test) {
    write_record("\"type\": \"test\", \"event\": \"timeout\", \"name\": " + quoted(test.name));
}

// The same record as test_started() with the attempt's number added at the end.
void JsonFormat::test_attempt_started(const TestDescriptor& test, const AttemptRecord& attempt) {
    write_record("\"type\": \"test\", \"event\": \"started\", \"name\": " + quoted(test.name) +
                 attempt_member(attempt));
}

// The completion must carry an attempt, as it is dereferenced without a check. The event is that
// of the attempt's own outcome, so "will_retry" is what tells a reader that this is not yet the
// test's final result.
void JsonFormat::test_attempt_failed(const TestCompletion& completion, const RunTally&) {
    write_test_result(completion, attempt_member(*completion.attempt) + ", \"will_retry\": true");
}

// Without an attempt the tail is empty, and the record has no "attempt" member.
void JsonFormat::test_finished(const TestCompletion& completion, const RunTally&) {
    write_test_result(completion,
                      completion.attempt ? attempt_member(*completion.attempt) : std::string());
}

void JsonFormat::write_test_result(const TestCompletion& completion, const std::string& tail) {
    const TestDescriptor& test = completion.descriptor;
    // The record of a test's result; the output of a passed test only when it is to be shown.
    const auto write_result = [&](std::string_view event, bool output_shown,
                                  const std::string& last_members) {
        // The member order is fixed here: type, name, event, exec_time, stdout, then the outcome's
        // own members, the tail, and last the iteration added by write_record().
        std::string members = "\"type\": \"test\", \"name\": " + quoted(test.name) +
                              ", \"event\": \"" + std::string(event) + "\"" +
                              exec_time_member(completion.exec_time);
        // Empty output gives no "stdout" member at all, rather than an empty string.
        if (!completion.output.empty() && output_shown) {
            members += ", \"stdout\": " + quoted(completion.output);
        }
        write_record(members + last_members + tail);
    };
    // One handler for each kind of outcome: a kind added to the variant without a handler here
    // fails to compile. Only a passed test's output depends on show_output_; failed and ignored
    // tests pass true.
    std::visit(Overloaded{
                   [&](const outcome::Passed&) { write_result("ok", show_output_, {}); },
                   [&](const outcome::Failed&) { write_result("failed", true, {}); },
                   [&](const outcome::FailedWithMessage& failed) {
                       write_result("failed", true, ", \"message\": " + quoted(failed.message));
                   },
                   [&](const outcome::Ignored& ignored) {
                       const auto& message = ignored_message(test, ignored);
                       write_result("ignored", true,
                                    message ? ", \"message\": " + quoted(*message) : std::string());
                   },
                   [&](const outcome::BenchResult& bench) {
                       // A benchmark has a record type of its own and does not go through
                       // write_result, so it carries no event, exec_time, stdout or tail.
                       write_record(bench_record(test, bench.summary));
                   },
                   [&](const outcome::FailedCriticalTime&) {
                       write_result("failed", true, ", \"reason\": \"time limit exceeded\"");
                   },
               },
               completion.outcome);
}

void JsonFormat::run_finished(const RunTally& tally) {
    // A run stopped early gives each test that never finished a record of its own, after the
    // results, and counts them in the suite's record, so that every started test has an end.
    std::string unfinished;
    // Only a run stopped early has these records and counts; otherwise `unfinished` stays empty
    // and the suite's record lacks both members, rather than showing them as 0.
    if (tally.stopped_because) {
        const std::string reason = ", \"reason\": " + quoted(*tally.stopped_because);
        for (const TestDescriptor& test : tally.abandoned) {
            write_record("\"type\": \"test\", \"name\": " + quoted(test.name) +
                         ", \"event\": \"abandoned\"" + reason);
        }
        for (const TestDescriptor& test : tally.not_run) {
            write_record("\"type\": \"test\", \"name\": " + quoted(test.name) +
                         ", \"event\": \"not_run\"" + reason);
        }
        unfinished = ", \"abandoned\": " + std::to_string(tally.abandoned.size()) +
                     ", \"not_run\": " + std::to_string(tally.not_run.size());
    }
    // The failed count alone decides the event, so ignored or flaky tests do not turn the suite's
    // record to "failed".
    const bool ok = tally.failed == 0;
    // The explicit std::string makes the whole chain a string concatenation; two literals cannot
    // be added. "flaky" appears whenever the tally holds that count, even when it is 0.
    write_record(std::string("\"type\": \"suite\", \"event\": \"") + (ok ? "ok" : "failed") +
                 "\", \"passed\": " + std::to_string(tally.passed) + ", \"failed\": " +
                 std::to_string(tally.failed) + ", \"ignored\": " + std::to_string(tally.ignored) +
                 ", \"measured\": " + std::to_string(tally.measured) +
                 ", \"filtered_out\": " + std::to_string(tally.filtered_out) + unfinished +
                 (tally.flaky ? ", \"flaky\": " + std::to_string(*tally.flaky) : std::string()) +
                 exec_time_member(tally.elapsed));
}

// Writes nothing itself: it sets the number that write_record() adds to every record from here
// until the next iteration or repeat_finished(). It therefore has to be called before the
// iteration's first record.
void JsonFormat::iteration_started(const IterationStart& iteration) {
    iteration_ = iteration.number;
}

void JsonFormat::repeat_finished(const RepeatResult& result) {
    // The closing record belongs to no iteration.
    iteration_.reset();
    std::string members = std::string("\"type\": \"repeat\", \"event\": \"") +
                          (result.success() ? "ok" : "failed") +
                          "\", \"iterations\": " + std::to_string(result.iterations) +
                          ", \"failed_iterations\": " + std::to_string(result.failed_iterations);
    // The details of the first failed iteration appear together or not at all, except for the
    // seed, which is there only when that iteration had one.
    if (result.first_failed) {
        members += ", \"first_failed_iteration\": " + std::to_string(*result.first_failed);
        if (result.first_failed_seed) {
            members += ", \"shuffle_seed\": " + std::to_string(*result.first_failed_seed);
        }
        members += ", \"failed_tests\": [";
        // Empty before the first name and a comma after it, so two names give ["a", "b"] and none
        // gives [].
        const char* separator = "";
        for (const std::string& name : result.first_failed_tests) {
            members += separator + quoted(name);
            separator = ", ";
        }
        members += "]";
    }
    if (result.note) {
        members += ", \"note\": " + quoted(*result.note);
    }
    write_record(members);
}

void JsonFormat::listing_started() {
    write_record("\"type\": \"suite\", \"event\": \"discovery\"");
}

// `word` becomes the record's type. A test without an ignore message still gets the member, as an
// empty string, so every listed test has the same members.
void JsonFormat::test_listed(const TestDescriptor& test, std::string_view word) {
    const std::string ignore_message = test.ignore_message.value_or("");
    write_record("\"type\": " + quoted(word) + ", \"event\": \"discovered\", \"name\": " +
                 quoted(test.name) + ", \"ignore\": " + (test.ignore ? "true" : "false") +
                 ", \"ignore_message\": " + quoted(ignore_message) + ", \"source_path\": " +
                 quoted(test.source_path) + ", \"start_line\": " + std::to_string(test.start_line) +
                 ", \"start_col\": " + std::to_string(test.start_col) + ", \"end_line\": " +
                 std::to_string(test.end_line) + ", \"end_col\": " + std::to_string(test.end_col));
}

// The total is tests plus benchmarks; the ignored count is given beside it and not added: 5 tests
// and 2 benchmarks make 7, however many are ignored.
void JsonFormat::listing_finished(const ListingCounts& counts) {
    write_record("\"type\": \"suite\", \"event\": \"completed\", \"tests\": " +
                 std::to_string(counts.tests) +
                 ", \"benchmarks\": " + std::to_string(counts.benchmarks) +
                 ", \"total\": " + std::to_string(counts.tests + counts.benchmarks) +
                 ", \"ignored\": " + std::to_string(counts.ignored));
}

// The single place where a line is put together: callers pass the members without braces and
// without a leading comma. The line goes to the sink in one write rather than member by member.
void JsonFormat::write_record(std::string_view members) {
    std::string line = "{ ";
    line.append(members);
    // In iteration 3 the record ends in "iteration": 3 before the closing brace; outside a
    // repeated run the member is missing.
    if (iteration_) {
        line.append(", \"iteration\": ").append(std::to_string(*iteration_));
    }
    line.append(" }\n");
    sink_.write(line);
}

}  // namespace runner
