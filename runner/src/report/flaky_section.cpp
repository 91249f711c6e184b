// Laid out as the failures section is: output blocks in the order the attempts failed, then the
// names sorted, each with how many of its attempts failed.
#include "report/flaky_section.h"

#include <algorithm>
#include <string>
#include <vector>

#include "report/report_text.h"

namespace runner {

namespace {

// Writes the heading twice, first above the output of the failed attempts and then above the list
// of names. `last_words` goes inside the parentheses of each name's line, so it brings its own
// leading comma.
void write_attempts_section(OutputSink& sink, const std::string& heading,
                            const std::vector<FlakyEntry>& tests, const std::string& last_words) {
    if (tests.empty()) {
        return;
    }
    const std::string heading_line = "\n" + heading + ":\n";
    sink.write(heading_line);
    std::string blocks;
    for (const FlakyEntry& entry : tests) {
        for (const FailedAttempt& attempt : entry.failed_attempts) {
            blocks += attempt_block(entry.name, attempt);
        }
    }
    // When no attempt has a block to show, the blank line before the blocks is left out too.
    if (!blocks.empty()) {
        sink.write("\n" + blocks);
    }
    sink.write(heading_line);
    // Pointers are sorted rather than the entries: `tests` is const and keeps its order, and no
    // captured output is copied.
    std::vector<const FlakyEntry*> entries;
    entries.reserve(tests.size());
    for (const FlakyEntry& entry : tests) {
        entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const FlakyEntry* a, const FlakyEntry* b) { return a->name < b->name; });
    // With 2 failed attempts and a last attempt numbered 3, the line ends in "(2 of 3 attempts
    // failed)", or "(2 of 3 attempts failed, then skipped)" in the second section.
    for (const FlakyEntry* entry : entries) {
        sink.write("    " + entry->name + " (" + std::to_string(entry->failed_attempts.size()) +
                   " of " + std::to_string(entry->last_attempt) + " attempts failed" + last_words +
                   ")\n");
    }
}

}  // namespace

// Each of the two sections is left out on its own when its list is empty.
void write_flaky_section(OutputSink& sink, const RunTally& tally) {
    write_attempts_section(sink, "flaky", tally.flaky_tests, "");
    write_attempts_section(sink, "skipped after a failed attempt", tally.skipped_after_failures,
                           ", then skipped");
}

std::string flaky_pass_text(const AttemptRecord& attempt) {
    return "flaky: passed on attempt " + std::to_string(attempt.number) + " of " +
           std::to_string(attempt.allowed);
}

}  // namespace runner
