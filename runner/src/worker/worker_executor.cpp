// Sending tests ahead to the worker and settling them, and what the worker's death means for each
// test that was running in it.
#include "worker/worker_executor.h"

#include <algorithm>
#include <utility>

#include "worker/worker_slots.h"

namespace runner {
namespace {

// How many tests are sent to the worker ahead of their turn, at most; more go once half have
// taken their turns, so that the worker reads a batch of them at a time rather than wake for
// each.
constexpr std::size_t kMostSentAhead = 32;

}  // namespace

void WorkerExecutor::begin_run(std::shared_ptr<CompletionQueue> queue) {
    queue_ = queue;
    link_.report_to(std::move(queue));
    // An earlier run may have left it holding the tests it is sent.
    link_.resume();
    ahead_.clear();
    hold_seen_ = false;
    replacing_ = false;
}

void WorkerExecutor::begin_pass(std::size_t capacity) {
    capacity_ = capacity;
    link_.set_capacity(capacity);
}

bool WorkerExecutor::start(const std::shared_ptr<TestJob>& job) {
    link_.start(job);
    return true;
}

std::optional<TestCompletion> WorkerExecutor::wait(std::optional<Clock::time_point> deadline) {
    return deadline ? queue_->pop_until(*deadline) : queue_->pop_unless_interrupted();
}

void WorkerExecutor::end_children(TestJob& job, bool kill) {
    kill ? link_.kill_children(job.child_tag) : link_.terminate_children(job.child_tag);
}

std::string WorkerExecutor::output_as_given_up(TestJob& job, bool with_stack) {
    return link_.copy_as_stopped(job.child_tag, with_stack);
}

bool WorkerExecutor::abandon_all() {
    return std::exchange(let_go_of_a_thread_, false);
}

bool WorkerExecutor::take_turn_of_first_sent_ahead(Turns& turns) {
    if (ahead_.empty()) {
        return false;
    }
    SentAhead sent = std::move(ahead_.front());
    ahead_.pop_front();
    turns.take_turn(std::move(sent));
    return true;
}

// Only while no completion read holds the worker, and in batches: when fewer than half of the
// most it may send are still waiting for their turn.
void WorkerExecutor::send_ahead(Turns& turns) {
    const std::size_t most = std::max(capacity_, kMostSentAhead);
    if (hold_seen_ || ahead_.size() > most / 2) {
        return;
    }
    bool sent = false;
    while (ahead_.size() < most) {
        std::optional<SentAhead> next = turns.next_to_send_ahead();
        if (!next) {
            break;
        }
        link_.start(next->job, true);
        ahead_.push_back(std::move(*next));
        sent = true;
    }
    if (sent) {
        link_.send_the_tests_ahead();
    }
}

// A test sent ahead may end before the loop gave it its turn.
void WorkerExecutor::received(std::size_t id, Turns& turns) {
    const auto found = std::find_if(ahead_.begin(), ahead_.end(),
                                    [id](const SentAhead& sent) { return sent.queued.id == id; });
    if (found != ahead_.end()) {
        for (auto count = found - ahead_.begin() + 1; count > 0; --count) {
            take_turn_of_first_sent_ahead(turns);
        }
    }
    hold_seen_ = hold_seen_ || link_.held_by(id);
}

void WorkerExecutor::settled() {
    if (hold_seen_) {
        // Whatever the failure changed was decided when it was read; the tests sent ahead are
        // still the next ones.
        link_.resume();
        hold_seen_ = false;
    }
}

std::vector<QueuedTest> WorkerExecutor::take_back_sent_ahead(Turns& turns) {
    if (ahead_.empty()) {
        return {};
    }
    const std::optional<std::vector<std::uint64_t>> dropped = link_.drop();
    return settle_sent_ahead(turns, [&](std::uint64_t tag) {
        return dropped ? std::find(dropped->begin(), dropped->end(), tag) == dropped->end()
                       : link_.started_at(tag).has_value();
    });
}

template <typename Started>
std::vector<QueuedTest> WorkerExecutor::settle_sent_ahead(Turns& turns, Started started) {
    std::vector<QueuedTest> untaken;
    while (!ahead_.empty()) {
        if (started(ahead_.front().job->child_tag)) {
            take_turn_of_first_sent_ahead(turns);
        } else {
            untaken.push_back(std::move(ahead_.front().queued));
            ahead_.pop_front();
        }
    }
    return untaken;
}

std::optional<Executor::Clock::time_point> WorkerExecutor::started_at(const TestJob& job) {
    return link_.started_at(job.child_tag);
}

void WorkerExecutor::end_hung_tests() {
    replacing_ = true;
    link_.kill_for_replacement();
}

// The test that ended the worker fails with what it wrote and the cause: its thread was seen
// crashing or calling exit(), or it ran alone there. A test stopped by another's crash runs again
// alone, where no test that crashes is beside it. When the worker was killed for a hung test, the
// tests beside it did nothing wrong and simply run again. A new worker starts with the next test.
Loss WorkerExecutor::take_loss(Turns& turns) {
    Loss loss;
    // Of the tests sent ahead, those the worker started are among the ones it was running; the
    // others run later, after the ones run again.
    loss.untaken = settle_sent_ahead(
        turns, [this](std::uint64_t tag) { return link_.started_at(tag).has_value(); });
    hold_seen_ = false;  // the next worker holds nothing
    const std::vector<std::shared_ptr<TestJob>> running = turns.running_jobs();
    std::vector<std::uint64_t> tags;
    for (const std::shared_ptr<TestJob>& job : running) {
        tags.push_back(job->child_tag);
    }
    WorkerLoss lost = link_.take_loss(tags);
    const auto started = std::count_if(tags.begin(), tags.end(),
                                       [&](std::uint64_t tag) { return lost.tests[tag].started; });
    const bool alone_in_it = started == 1 && !lost.any_crash_seen && !replacing_;
    for (const std::shared_ptr<TestJob>& job : running) {
        WorkerLoss::Test& test = lost.tests[job->child_tag];
        LostTest verdict;
        verdict.id = job->id;
        verdict.output = std::move(test.output);
        if (test.crash_signal != 0) {
            verdict.failure = crashed_text(test.crash_signal);
        } else if (test.ended_process || (alone_in_it && test.started)) {
            verdict.failure = lost.ended_text;
        } else {
            verdict.alone = !replacing_ && test.started;
        }
        loss.tests.push_back(std::move(verdict));
    }
    replacing_ = false;
    return loss;
}

}  // namespace runner
