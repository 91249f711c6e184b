// Telling a test which attempt it is: runner::current_attempt() on the test's thread, and
// TEST_ATTEMPT in the environment of the children that thread starts through the process layer.
#pragma once

#include <string_view>

namespace runner {

inline constexpr std::string_view kAttemptSetting = "TEST_ATTEMPT";

// Sets the calling thread's attempt number for its lifetime and puts it back after: a test that
// runs on the runner's own thread (when the system's thread limit is reached) must not leave its
// number to the runner.
class AttemptScope {
  public:
    explicit AttemptScope(unsigned attempt);
    ~AttemptScope();
    AttemptScope(const AttemptScope&) = delete;
    AttemptScope& operator=(const AttemptScope&) = delete;

  private:
    unsigned previous_;
};

}  // namespace runner
