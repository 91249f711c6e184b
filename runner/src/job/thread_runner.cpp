// Starting, joining and letting go of test threads. A joined thread's result is kept with its
// test, so that a test joined early (one at a time, the join is how the runner waits) and one
// joined once its completion is read end the same way.
#include "job/thread_runner.h"

#include <functional>
#include <utility>

#include "job/attempt_scope.h"
#include "worker/worker_link.h"

namespace runner {

bool ThreadRunner::start(std::size_t id, const TestDescriptor& test, std::shared_ptr<TestJob> job) {
    RunningTest& running = running_[id];
    running.test = &test;
    if (!job) {
        return false;
    }
    running.job = job;
    if (worker_ != nullptr) {
        running.attempt = job->attempt;
        worker_->start(*job, job->measure_benchmark);
        return true;
    }
    std::function<void()> body = [job] { execute_test(*job); };
    if (job->attempt) {
        const unsigned number = job->attempt->number;
        // Copied before the thread starts: from then on the job's record is the thread's.
        running.attempt = job->attempt;
        body = [job, number] {
            const AttemptScope scope(number);
            execute_test(*job);
        };
    }
    running.thread = start_test_thread(body, test.name, stack_size_, create_);
    if (!running.thread) {
        body();
        return false;
    }
    return true;
}

void ThreadRunner::record_sent_ahead(std::size_t id, const TestDescriptor& test,
                                     std::shared_ptr<TestJob> job) {
    RunningTest& running = running_[id];
    running.test = &test;
    running.attempt = job->attempt;
    running.job = std::move(job);
}

bool ThreadRunner::join(std::size_t id) {
    RunningTest& running = running_.at(id);
    if (running.thread) {
        running.ended_normally = join_test_thread(*running.thread);
        running.thread.reset();
    }
    return running.ended_normally;
}

std::optional<bool> ThreadRunner::join_until(std::size_t id, Clock::time_point until) {
    RunningTest& running = running_.at(id);
    if (running.thread) {
        const std::optional<bool> joined = join_test_thread_until(*running.thread, until);
        if (!joined) {
            return std::nullopt;
        }
        running.ended_normally = *joined;
        running.thread.reset();
    }
    return running.ended_normally;
}

RunningTest ThreadRunner::take(std::size_t id) {
    auto found = running_.find(id);
    RunningTest running = std::move(found->second);
    running_.erase(found);
    return running;
}

void ThreadRunner::let_go(RunningTest& running) {
    if (running.thread) {
        ::pthread_detach(*running.thread);
        running.thread.reset();
        let_go_of_a_thread_ = true;
    } else if (worker_ != nullptr && running.job) {
        // Its thread runs on in the worker: the run ends as it would with the thread here.
        let_go_of_a_thread_ = true;
    }
}

bool ThreadRunner::abandon_all() {
    for (auto& [id, running] : running_) {
        if (running.thread) {
            ::pthread_detach(*running.thread);
        }
    }
    const bool any = !running_.empty() || let_go_of_a_thread_;
    running_.clear();
    return any;
}

}  // namespace runner
