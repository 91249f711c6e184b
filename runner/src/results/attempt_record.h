// What a run keeps of a test's attempts when the test may be run more than once.
#pragma once

#include <string>
#include <vector>

namespace runner {

// An attempt that failed and was followed by another.
struct FailedAttempt {
    unsigned number = 0;
    std::string type;     // "assert", or "timeout" for a time limit
    std::string message;  // the failure's text
    std::string output;   // what the attempt wrote, as captured
    // What the text reports write after the output to say why the attempt failed, in the words
    // of a final failure ("note: test exceeded its time limit of 1 s"); empty when the output
    // says it already (an assertion's report).
    std::string note;
};

// Carried by the completion of a test that may be run more than once; absent otherwise, so that a
// run without retries carries nothing of them.
struct AttemptRecord {
    unsigned number = 1;                          // this attempt, counted from 1
    unsigned allowed = 1;                         // how many attempts the test may have
    std::string failure_message;                  // this attempt's failure text, when it failed
    std::vector<FailedAttempt> earlier_failures;  // on the test's last attempt: those before it
    bool flaky = false;                           // failed before, and passed on this attempt
};

// A test with failed attempts before a last one that passed (the report's "flaky" section) or
// skipped.
struct FlakyEntry {
    std::string name;
    std::vector<FailedAttempt> failed_attempts;
    unsigned last_attempt = 0;
};

}  // namespace runner
