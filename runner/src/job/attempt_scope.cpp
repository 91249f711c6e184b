// The attempt number lives in a thread-local for runner::current_attempt(), and in the thread's
// child environment (TEST_ATTEMPT) for the tools the test starts.
#include "job/attempt_scope.h"

#include <string>

#include "process/thread_environment.h"
#include "runner/attempt.h"

namespace runner {
namespace {

thread_local unsigned t_attempt = 1;

}  // namespace

unsigned current_attempt() noexcept {
    return t_attempt;
}

AttemptScope::AttemptScope(unsigned attempt) : previous_(t_attempt) {
    t_attempt = attempt;
    process::set_thread_environment({{std::string(kAttemptSetting), std::to_string(attempt)}});
}

AttemptScope::~AttemptScope() {
    t_attempt = previous_;
    process::set_thread_environment({});
}

}  // namespace runner
