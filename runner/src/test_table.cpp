// The one place where a table line becomes a descriptor.
#include "runner/test_table.h"

#include <string>

namespace runner {

TestDescriptor describe(const TestEntry& entry) {
    TestDescriptor test;
    test.name = std::string(entry.name);
    test.ignore = entry.ignore;
    // An entry without a message leaves the field at its default, so a missing reason stays
    // distinct from an empty one.
    if (entry.ignore_message) {
        test.ignore_message = std::string(*entry.ignore_message);
    }
    test.source_path = std::string(entry.place.file);
    test.start_line = entry.place.line;
    test.start_col = entry.place.column;
    test.end_line = entry.place.line;
    // The entry gives only a starting place, so the end is derived on the same line: column 6 with
    // an 11-byte function name gives end column 17.
    test.end_col = entry.place.column + static_cast<unsigned>(entry.function.size());
    test.expected_failure.mode = entry.expected_failure;
    test.expected_failure.text = std::string(entry.expected_text);
    test.kind = entry.kind;
    test.retries = entry.retry_count;
    if (entry.time_limit_seconds) {
        test.time_limit = std::chrono::seconds(*entry.time_limit_seconds);
    }
    test.run = entry.run;
    return test;
}

// Descriptors keep the table's order, one for each entry, duplicates included; an empty table
// gives an empty vector.
std::vector<TestDescriptor> describe(std::span<const TestEntry> table) {
    std::vector<TestDescriptor> tests;
    tests.reserve(table.size());
    for (const TestEntry& entry : table) {
        tests.push_back(describe(entry));
    }
    return tests;
}

}  // namespace runner
