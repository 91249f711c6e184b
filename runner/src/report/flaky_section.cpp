// Laid out as the failures section is: output blocks in the order the attempts failed, then the
// names sorted, each with how many of its attempts failed.
#include "report/flaky_section.h"

#include <algorithm>
#include <string>
#include <vector>

#include "runner/utf8.h"

namespace runner {

void write_flaky_section(OutputSink& sink, const RunTally& tally) {
    if (tally.flaky_tests.empty()) {
        return;
    }
    const std::string heading = "\nflaky:\n";
    sink.write(heading);
    bool any_output = false;
    for (const FlakyEntry& entry : tally.flaky_tests) {
        for (const FailedAttempt& attempt : entry.failed_attempts) {
            if (attempt.output.empty()) {
                continue;
            }
            if (!any_output) {
                sink.write("\n");
                any_output = true;
            }
            sink.write("---- " + entry.name + " stdout (attempt " + std::to_string(attempt.number) +
                       ") ----\n");
            sink.write(decode_utf8_lossy(attempt.output));
            sink.write("\n");
        }
    }
    sink.write(heading);
    std::vector<const FlakyEntry*> entries;
    entries.reserve(tally.flaky_tests.size());
    for (const FlakyEntry& entry : tally.flaky_tests) {
        entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const FlakyEntry* a, const FlakyEntry* b) { return a->name < b->name; });
    for (const FlakyEntry* entry : entries) {
        sink.write("    " + entry->name + " (" + std::to_string(entry->failed_attempts.size()) +
                   " of " + std::to_string(entry->last_attempt) + " attempts failed)\n");
    }
}

std::string flaky_pass_text(const AttemptRecord& attempt) {
    return "flaky: passed on attempt " + std::to_string(attempt.number) + " of " +
           std::to_string(attempt.allowed);
}

}  // namespace runner
