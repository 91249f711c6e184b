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

// A test with failed attempts before its last, for the report's "flaky" section.
struct FlakyEntry {
    std::string name;
    std::vector<FailedAttempt> failed_attempts;
    unsigned last_attempt = 0;
};

}  // namespace runner
