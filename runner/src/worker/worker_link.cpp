// The run loop's thread does everything here, reading the worker's messages and starting the
// worker included (so that the worker's parent-death signal is tied to a thread that lives for
// the whole run), but kill_now(), which the exit path calls on whichever thread ends the process.
#include "worker/worker_link.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "base/write_fully.h"
#include "job/job.h"
#include "process/live_children.h"
#include "process/process_end.h"
#include "process/worker_process.h"
#include "runner/assertions.h"
#include "worker/worker_protocol.h"

namespace runner {
namespace {

// How long a worker told to end gets to run its exit cleanups (which kill its tools, for up to a
// few seconds) before it is killed.
constexpr auto kEndPatience = std::chrono::seconds(10);
// How many tests sent to the worker, and not ended, make it busy enough that the runner reads its
// completions in batches, pausing this long before each read.
constexpr std::size_t kBusyWorker = 8;
constexpr auto kGather = std::chrono::microseconds(200);
// How long the runner waits for a worker to answer a request for a test's output.
constexpr auto kAnswerPatience = std::chrono::seconds(2);
// How long a worker whose channel ended may take to be seen ending, before the runner takes it for
// one that lost its channel and runs on.
constexpr auto kChannelPatience = std::chrono::milliseconds(500);
// How long the runner waits for a new worker to say it is ready before it sends it a test.
constexpr auto kReadyPatience = std::chrono::seconds(10);

// The link the exit path ends the worker of; the lock keeps the link alive while it does.
std::mutex g_exit_mutex;
WorkerLink* g_link_at_exit = nullptr;

int high_copy(int fd) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
    if (copy < 0) {
        throw std::system_error(errno, std::system_category(), "fcntl");
    }
    ::close(fd);
    return copy;
}

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Waits for the process of `fd` (a pidfd, which this closes) to end, at most until `deadline`;
// true when it has ended (it is not reaped), or cannot be watched.
bool wait_for_exit(int fd, std::chrono::steady_clock::time_point deadline) {
    if (fd < 0) {
        return true;
    }
    bool ended = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd watch{fd, POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::max<long>(left.count(), 0)));
        if (ready > 0) {
            ended = true;
            break;
        }
        if (ready == 0 || (ready < 0 && errno != EINTR)) {
            break;
        }
    }
    ::close(fd);
    return ended;
}

void set_link_at_exit(WorkerLink* link) {
    std::lock_guard lock(g_exit_mutex);
    g_link_at_exit = link;
}

void at_exit() {
    std::lock_guard lock(g_exit_mutex);
    if (WorkerLink* link = g_link_at_exit) {
        link->kill_now();
    }
}

// Removes the paths the tests in `slots` hold. Another thread may be removing the same paths at
// once, which makes a removal stop short where an entry it listed is gone: it looks again.
void remove_paths_of(WorkerSlots& slots) {
    for (std::size_t i = 0; i <= slots.count(); ++i) {
        const WorkerSlot& slot = i < slots.count() ? slots.at(i) : slots.process_slot();
        if (slot.tag.load() == 0) {
            continue;
        }
        for (const std::string& path : WorkerSlots::paths_of(slot)) {
            for (int round = 0; round < 3; ++round) {
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
                if (!std::filesystem::exists(path, ignored)) {
                    break;
                }
            }
        }
    }
}

}  // namespace

WorkerLink::WorkerLink(std::vector<std::string> args, std::size_t slots)
    : args_(std::move(args)), slot_count_(slots) {}

WorkerLink::~WorkerLink() {
    shut_down();
}

void WorkerLink::report_to(std::shared_ptr<CompletionQueue> queue) {
    queue->wait_on(this);
    queue_ = std::move(queue);
}

void WorkerLink::spawn() {
    // The tools of a worker that dies come here, to be ended with it.
    process::adopt_orphaned_descendants();
    int commands[2];
    int events[2];
    if (::pipe2(commands, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::system_category(), "pipe2");
    }
    if (::pipe2(events, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(commands[0]);
        ::close(commands[1]);
        throw std::system_error(error, std::system_category(), "pipe2");
    }
    std::shared_ptr<WorkerSlots> slots;
    try {
        slots = std::make_shared<WorkerSlots>(slot_count_);
    } catch (...) {
        for (const int fd : {commands[0], commands[1], events[0], events[1]}) {
            ::close(fd);
        }
        throw;
    }
    const int their_commands = high_copy(commands[0]);
    const int their_events = high_copy(events[1]);
    const int their_slots = high_copy(::fcntl(slots->fd(), F_DUPFD_CLOEXEC, 0));
    bool started = false;
    try {
        std::lock_guard state(state_mutex_);
        if (!closed_) {
            pid_ = process::start_worker(
                args_,
                {{worker::kWorkerSetting,
                  worker::worker_setting(::getpid(), slot_count_, slots->key())}},
                {{their_commands, worker::kCommandFd},
                 {their_events, worker::kEventFd},
                 {their_slots, worker::kSlotsFd}});
            pidfd_ = open_pidfd(pid_);
            slots_ = std::move(slots);
            started = true;
        }
    } catch (...) {
        for (const int fd : {their_commands, their_events, their_slots, commands[1], events[0]}) {
            ::close(fd);
        }
        throw;
    }
    ::close(their_commands);
    ::close(their_events);
    ::close(their_slots);
    if (!started) {
        // The process is ending on another thread: no test starts any more.
        ::close(commands[1]);
        ::close(events[0]);
        return;
    }
    // Above the standard numbers, one of which this process may have been started without.
    commands_ = high_copy(commands[1]);
    events_ = high_copy(events[0]);
    // Read as far as there is something to read: the worker's end, seen through its pidfd, must
    // not wait for the end of a pipe that its forked grandchildren may hold open.
    ::fcntl(events_, F_SETFL, ::fcntl(events_, F_GETFL) | O_NONBLOCK);
    ready_ = false;
    lost_ = false;
    channel_lost_ = false;
    held_ = false;
    held_by_.clear();
    outputs_.clear();
    reader_ = worker::MessageReader();
    set_link_at_exit(this);
    // A test's time limit starts when the test is sent: a worker still starting up would eat
    // into it.
    pump_until(std::chrono::steady_clock::now() + kReadyPatience, [&] { return ready_; });
}

void WorkerLink::set_capacity(std::size_t capacity) {
    capacity_ = std::max<std::size_t>(capacity, 1);
    if (pid_ != 0 && !lost_) {
        send_capacity();
    }
}

void WorkerLink::send_capacity() {
    send(worker::encode_capacity(static_cast<std::uint32_t>(capacity_)));
}

void WorkerLink::start(const std::shared_ptr<TestJob>& job, bool ahead) {
    if (pid_ != 0 && !lost_) {
        // Whether it died between runs: its end is waiting to be read.
        pump(std::chrono::steady_clock::now(), -1);
    }
    if (pid_ != 0 && lost_) {
        // It died between runs, with nothing of theirs in it.
        take_loss({});
    }
    if (pid_ == 0) {
        try {
            spawn();
        } catch (const std::system_error& error) {
            // No room for a worker (memory, processes): the test fails with the cause, and the
            // next one tries again, so that every report is written whole.
            fail_to_start(*job, std::string("failed to start the process that runs the tests: ") +
                                    error.what());
            return;
        }
        if (pid_ == 0) {
            return;  // the process is ending
        }
        send_capacity();
    }
    worker::Start start;
    start.id = job->id;
    start.tag = job->child_tag;
    start.attempt = job->attempt ? job->attempt->number : 0;
    start.measure_benchmark = job->measure_benchmark;
    start.ahead = ahead;
    start.name = job->test.name;
    in_flight_[job->child_tag] = job;
    if (ahead) {
        unsent_ += worker::encode_start(start);
    } else {
        send(worker::encode_start(start));
    }
}

void WorkerLink::fail_to_start(const TestJob& job, std::string message) {
    if (!queue_) {
        return;
    }
    TestCompletion completion;
    completion.id = job.id;
    completion.descriptor = job.test;
    if (job.attempt) {
        completion.attempt = job.attempt;
        completion.attempt->failure_message = message;
    }
    completion.outcome = outcome::FailedWithMessage{std::move(message)};
    queue_->push_here(std::move(completion));
}

void WorkerLink::send_the_tests_ahead() {
    if (!unsent_.empty()) {
        std::string batch = std::move(unsent_);
        unsent_.clear();
        send(batch);
    }
}

void WorkerLink::send(const std::string& message) {
    if (commands_ < 0) {
        return;
    }
    if (!unsent_.empty()) {
        // Nothing overtakes a test sent ahead.
        std::string batch = std::move(unsent_);
        unsent_.clear();
        (void)write_fully(commands_, batch);
    }
    // A worker that died does not read: the reader sees its end and tells the run.
    (void)write_fully(commands_, message);
}

bool WorkerLink::held_by(std::size_t id) {
    const auto found = std::find(held_by_.begin(), held_by_.end(), id);
    if (found == held_by_.end()) {
        return false;
    }
    held_by_.erase(found);
    return true;
}

void WorkerLink::resume() {
    if (held_) {
        send(worker::encode_tag(worker::Kind::resume, 0));
        held_ = false;
        held_by_.clear();
    }
}

std::optional<std::vector<std::uint64_t>> WorkerLink::drop() {
    if (pid_ == 0 || lost_) {
        return std::nullopt;
    }
    dropped_.reset();
    send(worker::encode_tag(worker::Kind::drop, 0));
    held_ = true;
    pump_until(std::chrono::steady_clock::now() + kAnswerPatience,
               [&] { return dropped_.has_value(); });
    return std::exchange(dropped_, std::nullopt);
}

void WorkerLink::terminate_children(std::uint64_t tag) {
    send(worker::encode_tag(worker::Kind::terminate_children, tag));
}

void WorkerLink::kill_children(std::uint64_t tag) {
    send(worker::encode_tag(worker::Kind::kill_children, tag));
}

std::string WorkerLink::copy_as_stopped(std::uint64_t tag, bool with_stack) {
    send(worker::encode_copy_output(tag, with_stack));
    pump_until(std::chrono::steady_clock::now() + kAnswerPatience,
               [&] { return outputs_.count(tag) != 0; });
    if (const auto found = outputs_.find(tag); found != outputs_.end()) {
        std::string output = std::move(found->second);
        outputs_.erase(found);
        return output;
    }
    if (slots_) {
        if (const WorkerSlot* slot = slots_->find(tag)) {
            return slots_->output_of(*slot);
        }
    }
    return {};
}

std::optional<std::chrono::steady_clock::time_point> WorkerLink::started_at(std::uint64_t tag) {
    const WorkerSlot* slot = slots_ ? slots_->find(tag) : nullptr;
    const std::int64_t started = slot != nullptr ? slot->started_ns.load() : 0;
    if (started == 0) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(started));
}

void WorkerLink::pump(std::chrono::steady_clock::time_point deadline, int wake) {
    if (wake >= 0 && in_flight_.size() >= kBusyWorker) {
        // The worker has work queued: completions come in a stream, and a moment's pause lets
        // several arrive for one wake-up instead of one each.
        std::this_thread::sleep_until(
            std::min(deadline, std::chrono::steady_clock::now() + kGather));
    }
    pollfd watch[3] = {
        {lost_ ? -1 : events_, POLLIN, 0}, {wake, POLLIN, 0}, {lost_ ? -1 : pidfd_, POLLIN, 0}};
    const auto left = deadline - std::chrono::steady_clock::now();
    // Rounded up, so that a wait does not end just short of its deadline and come round again.
    const auto milliseconds =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(left, decltype(left)::zero()));
    const int timeout = static_cast<int>(std::min<std::int64_t>(milliseconds.count(), 60'000));
    if (::poll(watch, 3, timeout) <= 0) {
        return;
    }
    if ((watch[1].revents & POLLIN) != 0) {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(wake, &count, sizeof count);
    }
    if (watch[0].revents != 0) {
        read_events();
    }
    if (!lost_ && watch[2].revents != 0) {
        // The worker ended: what it sent before is in the pipe, and nothing more comes.
        read_events(true);
        mark_lost();
    }
}

template <typename Done>
void WorkerLink::pump_until(std::chrono::steady_clock::time_point deadline, Done done) {
    while (!done() && !lost_ && events_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pump(deadline, -1);
    }
}

void WorkerLink::read_events(bool all) {
    worker::Fill fill = worker::Fill::message;
    while (fill == worker::Fill::message && !lost_) {
        fill = reader_.fill(events_);
        while (std::optional<worker::Message> message = reader_.next()) {
            switch (message->kind) {
                case worker::Kind::ready:
                    ready_ = true;
                    break;
                case worker::Kind::output:
                    outputs_[message->tag] = std::move(message->output);
                    break;
                case worker::Kind::dropped:
                    dropped_ = std::move(message->tags);
                    break;
                case worker::Kind::completion: {
                    if (message->completion.held) {
                        held_ = true;
                        held_by_.push_back(message->completion.completion.id);
                    }
                    const auto found = in_flight_.find(message->completion.tag);
                    if (found == in_flight_.end()) {
                        break;
                    }
                    const std::shared_ptr<TestJob> job = std::move(found->second);
                    in_flight_.erase(found);
                    const std::shared_ptr<CompletionQueue>& queue = job->queue;
                    if (!queue) {
                        break;
                    }
                    // The worker sends neither the descriptor nor the record of the attempts
                    // before this one: this side has them, in the job it sent.
                    TestCompletion completion = std::move(message->completion.completion);
                    completion.descriptor = job->test;
                    if (message->completion.failure_message) {
                        completion.attempt = job->attempt.value_or(AttemptRecord{});
                        completion.attempt->failure_message =
                            std::move(*message->completion.failure_message);
                    }
                    queue->push_here(std::move(completion));
                    break;
                }
                default:
                    break;
            }
        }
        if (fill == worker::Fill::ended || reader_.broken()) {
            // A process closes its descriptors a moment before it is seen to end.
            if (pidfd_ >= 0 &&
                (reader_.broken() ||
                 !wait_for_exit(::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0),
                                std::chrono::steady_clock::now() + kChannelPatience))) {
                // The worker runs on without its channel: a test closed or replaced the
                // descriptor, and nothing it says can reach the run any more.
                channel_lost_ = true;
                kill_for_replacement();
            }
            mark_lost();
        }
        if (!all) {
            break;
        }
    }
}

void WorkerLink::mark_lost() {
    if (lost_) {
        return;
    }
    lost_ = true;
    if (queue_) {
        TestCompletion lost;
        lost.id = kTestsLost;
        queue_->push_here(std::move(lost));
    }
}

void WorkerLink::reap() {
    if (pid_ == 0) {
        return;
    }
    // The worker is waited for unreaped, so that its pid stays its own for kill_now() meanwhile.
    // A lost worker has ended, or is ending: it gets as long as one told to end, then it is
    // killed, so that nothing a test left in it holds up the run.
    const int watch = pidfd_ >= 0 ? ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0) : open_pidfd(pid_);
    if (!wait_for_exit(watch, std::chrono::steady_clock::now() + kEndPatience)) {
        ::kill(pid_, SIGKILL);
    }
    int status = 0;
    {
        std::lock_guard state(state_mutex_);
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        if (pidfd_ >= 0) {
            ::close(pidfd_);
            pidfd_ = -1;
        }
    }
    ended_status_ = status;
    if (commands_ >= 0) {
        ::close(commands_);
        commands_ = -1;
    }
    ::close(events_);
    events_ = -1;
    // The worker's tools, re-parented here when it died, go with it.
    process::kill_adopted_orphans(0);
}

void WorkerLink::remove_left_paths() {
    if (slots_) {
        remove_paths_of(*slots_);
    }
    std::lock_guard state(state_mutex_);
    slots_.reset();
}

WorkerLoss WorkerLink::take_loss(const std::vector<std::uint64_t>& tags) {
    WorkerLoss loss;
    if (pid_ == 0) {
        return loss;
    }
    reap();
    in_flight_.clear();
    if (channel_lost_ ||
        (WIFEXITED(ended_status_) && WEXITSTATUS(ended_status_) == worker::kChannelLostStatus)) {
        loss.ended_text = channel_lost_text();
    } else if (WIFSIGNALED(ended_status_)) {
        loss.ended_text = crashed_text(WTERMSIG(ended_status_));
    } else {
        loss.ended_text = crashed_text_for_exit(WEXITSTATUS(ended_status_));
    }
    for (const std::uint64_t tag : tags) {
        WorkerLoss::Test& test = loss.tests[tag];
        if (const WorkerSlot* slot = slots_->find(tag)) {
            test.started = slot->started_ns.load() != 0;
            test.crash_signal = slot->crash_signal.load();
            test.ended_process = slot->ended_process.load() != 0;
            test.output = slots_->output_of(*slot);
            test.output += crash_stack_block(*slot, test.output);
            loss.any_crash_seen =
                loss.any_crash_seen || test.crash_signal != 0 || test.ended_process;
        }
    }
    remove_left_paths();
    return loss;
}

void WorkerLink::shut_down() {
    if (pid_ != 0) {
        if (commands_ >= 0) {
            ::close(commands_);  // the worker's sign to end
            commands_ = -1;
        }
        reap();
        remove_left_paths();
    }
    // The link may go now: the exit path no longer reaches it.
    std::lock_guard lock(g_exit_mutex);
    if (g_link_at_exit == this) {
        g_link_at_exit = nullptr;
    }
}

void WorkerLink::kill_for_replacement() {
    std::lock_guard state(state_mutex_);
    if (pid_ != 0) {
        ::kill(pid_, SIGKILL);
    }
}

void WorkerLink::kill_now() {
    std::shared_ptr<WorkerSlots> slots;
    int pidfd = -1;
    {
        std::lock_guard state(state_mutex_);
        closed_ = true;
        // A worker reaped already may still have slots that the main thread has yet to clear.
        slots = slots_;
        if (pid_ != 0) {
            ::kill(pid_, SIGKILL);
            pidfd = open_pidfd(pid_);
        }
    }
    if (pidfd >= 0) {
        wait_for_exit(pidfd, std::chrono::steady_clock::now() + kEndPatience);
    }
    process::kill_adopted_orphans(0);
    if (slots) {
        remove_paths_of(*slots);
    }
}

void remove_worker_leftovers_at_exit(WorkerLink* link) {
    static bool registered = false;
    set_link_at_exit(link);
    if (!registered) {
        registered = true;
        process::add_exit_cleanup(at_exit);
    }
}

}  // namespace runner
