// Starting, joining and letting go of test threads. A thread joined before its completion is read
// (one test at a time, the join is how the run waits) keeps how it ended for finish(), so that
// both ways end the same.
#include "job/in_process_executor.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "job/attempt_scope.h"
#include "job/stopped_processes.h"

namespace runner {
namespace {

// How often a wait on a lone test's thread comes back for the run to look for an ending signal:
// the end of a thread cannot be waited for together with anything else.
constexpr auto kSignalPoll = std::chrono::milliseconds(100);

}  // namespace

void InProcessExecutor::begin_run(std::shared_ptr<CompletionQueue> queue) {
    queue_ = std::move(queue);
    joined_.clear();
}

bool InProcessExecutor::start(const std::shared_ptr<TestJob>& job) {
    std::function<void()> body = [job] { execute_test(*job); };
    if (job->attempt) {
        const unsigned number = job->attempt->number;
        body = [job, number] {
            const AttemptScope scope(number);
            execute_test(*job);
        };
    }
    // Read before the thread starts: from then on the job's descriptor is the thread's.
    const std::size_t id = job->id;
    const std::string name = job->test.name;
    const std::optional<pthread_t> thread = start_test_thread(body, name, stack_size_, create_);
    if (!thread) {
        body();
        return false;
    }
    threads_[id] = *thread;
    return true;
}

std::optional<TestCompletion> InProcessExecutor::wait(std::optional<Clock::time_point> deadline) {
    if (capacity_ == 1 && threads_.size() == 1) {
        // The thread sends its completion just before it ends: joining it first finds the
        // completion waiting, and saves a wake-up a test.
        const auto [id, thread] = *threads_.begin();
        const Clock::time_point until =
            std::min(deadline.value_or(Clock::time_point::max()), Clock::now() + kSignalPoll);
        const std::optional<bool> ended_normally = join_test_thread_until(thread, until);
        if (!ended_normally) {
            return std::nullopt;
        }
        threads_.erase(id);
        joined_[id] = *ended_normally;
        return queue_->pop();
    }
    return deadline ? queue_->pop_until(*deadline) : queue_->pop_unless_interrupted();
}

bool InProcessExecutor::finish(const TestJob& job) {
    if (const auto thread = threads_.find(job.id); thread != threads_.end()) {
        const bool ended_normally = join_test_thread(thread->second);
        threads_.erase(thread);
        return ended_normally;
    }
    if (const auto joined = joined_.find(job.id); joined != joined_.end()) {
        const bool ended_normally = joined->second;
        joined_.erase(joined);
        return ended_normally;
    }
    return true;  // it ran on the run's own thread
}

void InProcessExecutor::end_children(TestJob& job, bool kill) {
    kill ? kill_children(job.child_tag, &job.output)
         : ask_children_to_end(job.child_tag, &job.output);
}

std::string InProcessExecutor::output_as_given_up(TestJob& job, bool with_stack) {
    return runner::output_as_given_up(job, with_stack);
}

void InProcessExecutor::let_go(const TestJob& job) {
    if (const auto thread = threads_.find(job.id); thread != threads_.end()) {
        ::pthread_detach(thread->second);
        threads_.erase(thread);
        let_go_of_a_thread_ = true;
    }
}

bool InProcessExecutor::abandon_all() {
    for (const auto& [id, thread] : threads_) {
        ::pthread_detach(thread);
    }
    const bool any = !threads_.empty() || let_go_of_a_thread_;
    threads_.clear();
    joined_.clear();
    let_go_of_a_thread_ = false;
    return any;
}

}  // namespace runner
