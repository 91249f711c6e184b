// Text pieces shared by the pretty and terse reports: the header, the result line of a test, the
// long-running notice, the sections of captured output and the closing result line.
#include "report/report_text.h"

#include <algorithm>
#include <cstdio>

#include "report/json_text.h"
#include "runner/utf8.h"

namespace runner {

// Builds the lines and sections of a report as strings and writes them to the sink the caller
// passes in. Nothing is kept between calls, so the caller alone sets the order of the pieces. The
// closing sections run from write_failure_sections through write_results_section to attempt_block,
// with captured output decoded as lossy UTF-8 on the way. Verdict lines are written in several
// pieces, because the coloured word goes through write_colored.
void write_run_header(OutputSink& sink, std::size_t test_count, std::optional<std::uint64_t> seed) {
    std::string text =
        "\nrunning " + std::to_string(test_count) + (test_count == 1 ? " test" : " tests");
    if (seed) {
        text += " (shuffle seed: " + std::to_string(*seed) + ")";
    }
    text += "\n";
    sink.write(text);
}

// The first matching case wins, and `ignore` is tested first: an ignored test `a` that is also
// expected to fail gives "test a ... " with no mode. There is no line break at the end, so the
// result can follow on the same line.
std::string test_line_prefix(const TestDescriptor& test) {
    const char* mode = nullptr;
    if (test.ignore) {
        mode = nullptr;
    } else if (test.expected_failure.mode != ExpectedFailure::Mode::none) {
        mode = "should fail";
    } else if (test.compile_fail) {
        mode = "compile fail";
    } else if (test.compile_only) {
        mode = "compile";
    }
    std::string text = "test " + test.name;
    if (mode != nullptr) {
        text += " - ";
        text += mode;
    }
    text += " ... ";
    return text;
}

void write_still_running(OutputSink& sink, const TestDescriptor& test) {
    sink.write("test " + test.name + " has been running for over 60 seconds\n");
}

// Writes the heading twice, above the output blocks and again above the names, even for an empty
// list; callers that want no bare headings must check first.
void write_results_section(OutputSink& sink, std::string_view heading,
                           const std::vector<ResultEntry>& entries) {
    const std::string heading_line = "\n" + std::string(heading) + ":\n";
    sink.write(heading_line);
    std::string blocks;
    for (const ResultEntry& entry : entries) {
        for (const FailedAttempt& attempt : entry.earlier_attempts) {
            blocks += attempt_block(entry.descriptor.name, attempt);
        }
        // Checked after the earlier attempts were added, so their blocks stay; the entry's name is
        // still listed below.
        if (entry.output.empty()) {
            continue;
        }
        blocks += "---- " + entry.descriptor.name + " stdout" +
                  (entry.earlier_attempts.empty()
                       ? std::string()
                       : " (attempt " + std::to_string(entry.last_attempt) + ")") +
                  " ----\n" + decode_utf8_lossy(entry.output) + "\n";
    }
    if (!blocks.empty()) {
        sink.write("\n" + blocks);
    }
    sink.write(heading_line);
    // Sorts pointers, so the caller's list keeps its order and no captured output is copied.
    std::vector<const ResultEntry*> sorted;
    sorted.reserve(entries.size());
    for (const ResultEntry& entry : entries) {
        sorted.push_back(&entry);
    }
    std::sort(sorted.begin(), sorted.end(), [](const ResultEntry* a, const ResultEntry* b) {
        return a->descriptor.name < b->descriptor.name;
    });
    for (const ResultEntry* entry : sorted) {
        std::string line = "    " + entry->descriptor.name;
        // The last attempt is counted on top of the earlier ones: two earlier attempts and a
        // last_attempt of 3 give "(3 of 3 attempts failed)".
        if (!entry->earlier_attempts.empty()) {
            line += " (" + std::to_string(entry->earlier_attempts.size() + 1) + " of " +
                    std::to_string(entry->last_attempt) + " attempts failed)";
        }
        sink.write(line + "\n");
    }
}

std::string attempt_block(const std::string& name, const FailedAttempt& attempt) {
    // Either one is enough for a block: an attempt that printed nothing but has a note still gets
    // its heading, with the note below.
    if (attempt.output.empty() && attempt.note.empty()) {
        return {};
    }
    std::string block = "---- " + name + " stdout (attempt " + std::to_string(attempt.number) +
                        ") ----\n" + decode_utf8_lossy(attempt.output);
    return block + attempt.note + "\n";
}

namespace {

// Names in run order: a reader sees which tests were running side by side and where the run
// stopped.
void write_unfinished_section(OutputSink& sink, std::string_view heading,
                              const std::vector<TestDescriptor>& tests) {
    if (tests.empty()) {
        return;
    }
    std::string text = "\n" + std::string(heading) + ":\n";
    for (const TestDescriptor& test : tests) {
        text += "    " + test.name + "\n";
    }
    sink.write(text);
}

}  // namespace

void write_failure_sections(OutputSink& sink, const RunTally& tally) {
    if (!tally.failures.empty()) {
        write_results_section(sink, "failures", tally.failures);
    }
    if (!tally.time_failures.empty()) {
        write_results_section(sink, "failures (time limit exceeded)", tally.time_failures);
    }
    // Both lists are looked at only when a stop reason is set, and the reason becomes part of each
    // heading.
    if (tally.stopped_because) {
        const std::string why = " (" + *tally.stopped_because + ")";
        write_unfinished_section(sink, "abandoned while running" + why, tally.abandoned);
        write_unfinished_section(sink, "not run" + why, tally.not_run);
    }
}

void write_result_line(OutputSink& sink, bool color, const RunTally& tally) {
    sink.write("\ntest result: ");
    // The count of failed tests alone decides the word; ignored and filtered out tests do not
    // change it.
    if (tally.failed == 0) {
        write_colored(sink, color, kGreen, "ok");
    } else {
        write_colored(sink, color, kRed, "FAILED");
    }
    std::string text = ". " + std::to_string(tally.passed) + " passed; " +
                       std::to_string(tally.failed) + " failed; " + std::to_string(tally.ignored) +
                       " ignored; " + std::to_string(tally.measured) + " measured; " +
                       std::to_string(tally.filtered_out) + " filtered out";
    if (tally.elapsed) {
        char seconds[64];
        std::snprintf(seconds, sizeof seconds, "%.2f",
                      std::chrono::duration<double>(*tally.elapsed).count());
        text += "; finished in ";
        text += seconds;
        text += "s";
    }
    text += "\n\n";
    sink.write(text);
}

void write_iteration_line(OutputSink& sink, const IterationStart& iteration) {
    std::string text = "iteration " + std::to_string(iteration.number);
    if (iteration.of) {
        text += " of " + std::to_string(*iteration.of);
    }
    sink.write(text + "\n");
}

void write_repeat_result(OutputSink& sink, bool color, const RepeatResult& result) {
    sink.write("repeat result: ");
    // Shared by both verdicts, so the noun follows the total and not the failures: "1 of 5
    // iterations failed".
    const std::string iterations =
        std::to_string(result.iterations) + (result.iterations == 1 ? " iteration" : " iterations");
    std::string text;
    if (result.success()) {
        write_colored(sink, color, kGreen, "ok");
        text = ". " + iterations + "\n";
    } else {
        write_colored(sink, color, kRed, "FAILED");
        text = ". " + std::to_string(result.failed_iterations) + " of " + iterations + " failed\n";
    }
    // Depends on the recorded iteration, not on the verdict above; the seed is printed only as
    // part of this line.
    if (result.first_failed) {
        text += "first failing iteration: " + std::to_string(*result.first_failed);
        if (result.first_failed_seed) {
            text += " (shuffle seed: " + std::to_string(*result.first_failed_seed) + ")";
        }
        text += "\n";
        for (const std::string& name : result.first_failed_tests) {
            text += "    " + name + "\n";
        }
    }
    if (result.note) {
        text += "note: " + *result.note + "\n";
    }
    sink.write(text + "\n");
}

std::string one_line_text(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    // Decoding comes first, so the loop sees only valid UTF-8 and a 0xC2 byte is sure to start a
    // two-byte character.
    const std::string decoded = decode_utf8_lossy(text);
    std::string line;
    line.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(decoded[i]);
        if (append_escaped_control(line, byte)) {
            continue;
        }
        if (byte == 0xC2 && i + 1 < decoded.size() &&
            static_cast<unsigned char>(decoded[i + 1]) < 0xA0) {
            // U+0080 to U+009F: some terminals take U+009B as the start of a sequence.
            const auto code = static_cast<unsigned char>(decoded[i + 1]);
            line += "\\u00";
            line += kHex[code >> 4];
            line += kHex[code & 0xF];
            // Skips the second byte, which the escape already covers; otherwise it would land in
            // the line as a stray invalid byte.
            ++i;
        } else {
            line += decoded[i];
        }
    }
    return line;
}

// Rounds to the nearest millisecond: 1,234,567,890 ns gives "1.235s", and 400,000 ns gives
// "0.000s".
std::string format_exec_time(std::chrono::nanoseconds time) {
    char text[64];
    std::snprintf(text, sizeof text, "%.3fs", std::chrono::duration<double>(time).count());
    return text;
}

}  // namespace runner
