// The worker's main thread reads the runner's requests and starts the tests sent to it while it
// has a free slot; each test's thread sends its own completion, under one lock so that messages
// never interleave, frees its slot and starts the next test waiting, unless the runner holds them.
// The threads are not joined: nothing after the completion can change the test's result.
#include "worker/worker_main.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/number_parse.h"
#include "base/write_fully.h"
#include "capture/capture.h"
#include "job/attempt_scope.h"
#include "job/job.h"
#include "job/stopped_processes.h"
#include "job/thread_start.h"
#include "job/time_limits.h"
#include "process/process_end.h"
#include "process/worker_process.h"
#include "results/outcome_rules.h"
#include "worker/worker_protocol.h"
#include "worker/worker_slots.h"

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;

// The alternate stack a test thread's crash handler runs on.
constexpr std::size_t kAlternateStack = 64 * 1024;
// More slots than any run has threads for: a setting that asks for more is not a runner's.
constexpr std::uint64_t kMostSlots = 1 << 20;
// The longest request the runner sends: a test's start, with its name.
constexpr std::uint32_t kLongestCommand = 1024 * 1024;

// The two pipes to the runner as they were when the worker started, to tell whether a test has
// closed one of them or put something else in its place since.
class WorkerChannel {
  public:
    WorkerChannel()
        : commands_(identity(worker::kCommandFd)), events_(identity(worker::kEventFd)) {}
    bool intact() const {
        return identity(worker::kCommandFd) == commands_ && identity(worker::kEventFd) == events_;
    }

  private:
    static std::pair<dev_t, ino_t> identity(int fd) {
        struct stat status {};
        if (::fstat(fd, &status) != 0) {
            return {0, 0};
        }
        return {status.st_dev, status.st_ino};
    }
    std::pair<dev_t, ino_t> commands_;
    std::pair<dev_t, ino_t> events_;
};

class Worker {
  public:
    Worker(const WorkerLaunch& launch, const RunOptions& options, std::size_t stack_size,
           const std::vector<TestDescriptor>& table)
        : options_(options),
          stack_size_(stack_size),
          slots_(worker::kSlotsFd, launch.slots),
          stacks_(launch.slots),
          limits_(options) {
        for (const TestDescriptor& test : table) {
            by_name_.emplace(test.name, &test);
        }
        for (auto& stack : stacks_) {
            stack = std::make_unique<char[]>(kAlternateStack);
        }
        share_slots(&slots_);
    }

    void serve() {
        // The runner starts a test's time limit once the worker can start it at once.
        send(worker::encode_tag(worker::Kind::ready, 0));
        worker::MessageReader reader(kLongestCommand);
        for (;;) {
            const worker::Fill fill = reader.fill(worker::kCommandFd);
            while (std::optional<worker::Message> message = reader.next()) {
                handle(*message);
            }
            start_pending();
            if (reader.broken() || !channel_.intact()) {
                channel_lost();
            }
            if (fill == worker::Fill::ended) {
                return;
            }
        }
    }

  private:
    void handle(worker::Message& message) {
        switch (message.kind) {
            case worker::Kind::start: {
                std::deque<worker::Start> now;
                {
                    std::lock_guard lock(mutex_);
                    if (message.start.ahead) {
                        pending_.push_back(std::move(message.start));
                        break;
                    }
                    now.swap(pending_);
                    now.push_back(std::move(message.start));
                    running_ += now.size();
                }
                for (const worker::Start& start : now) {
                    this->start(start);
                }
                break;
            }
            case worker::Kind::capacity: {
                {
                    std::lock_guard lock(mutex_);
                    capacity_ = std::max<std::size_t>(message.capacity, 1);
                }
                break;
            }
            case worker::Kind::resume: {
                std::lock_guard lock(mutex_);
                held_ = false;
                break;
            }
            case worker::Kind::drop: {
                std::vector<std::uint64_t> tags;
                {
                    std::lock_guard lock(mutex_);
                    held_ = true;
                    for (const worker::Start& start : pending_) {
                        tags.push_back(start.tag);
                    }
                    pending_.clear();
                }
                send(worker::encode_tags(worker::Kind::dropped, tags));
                break;
            }
            case worker::Kind::terminate_children: {
                const std::shared_ptr<TestJob> job = job_of(message.tag);
                ask_children_to_end(message.tag, job ? &job->output : nullptr);
                break;
            }
            case worker::Kind::kill_children: {
                const std::shared_ptr<TestJob> job = job_of(message.tag);
                kill_children(message.tag, job ? &job->output : nullptr);
                break;
            }
            case worker::Kind::copy_output: {
                const std::shared_ptr<TestJob> job = job_of(message.tag);
                const std::string output =
                    job ? output_as_given_up(*job, message.with_stack) : std::string();
                send(worker::encode_output(message.tag, output));
                break;
            }
            default:
                break;
        }
    }

    // The job of a test still running in this worker, or null.
    std::shared_ptr<TestJob> job_of(std::uint64_t tag) {
        std::lock_guard lock(mutex_);
        const auto found = jobs_.find(tag);
        return found != jobs_.end() ? found->second : nullptr;
    }

    // Starts the tests sent ahead while a slot is free and the runner has not held them.
    void start_pending() {
        for (;;) {
            worker::Start next;
            {
                std::lock_guard lock(mutex_);
                if (held_ || pending_.empty() || running_ >= capacity_) {
                    return;
                }
                next = std::move(pending_.front());
                pending_.pop_front();
                ++running_;
            }
            start(next);
        }
    }

    void send(const std::string& message) {
        std::lock_guard lock(send_mutex_);
        if (!channel_.intact()) {
            channel_lost();
        }
        // The runner gone, there is no one to tell; its death ends this process too.
        if (const int error = write_fully(worker::kEventFd, message);
            error != 0 && error != EPIPE) {
            channel_lost();
        }
    }

    // A test closed or replaced a descriptor of the channel: what this process says can no
    // longer reach the runner, nor what the runner says this process. It ends, and the runner,
    // which sees it end, runs the tests that were in it again.
    [[noreturn]] static void channel_lost() { ::_exit(worker::kChannelLostStatus); }

    void start(const worker::Start& start) {
        const auto found = by_name_.find(start.name);
        if (found == by_name_.end()) {
            // Cannot be: both ends hold the same table.
            std::lock_guard lock(mutex_);
            --running_;
            return;
        }
        auto job = std::make_shared<TestJob>();
        job->id = start.id;
        job->test = *found->second;
        job->capture = !options_.no_capture;
        job->measure_benchmark = start.measure_benchmark;
        job->time_options = options_.time_options;
        job->child_tag = start.tag;
        if (start.attempt != 0) {
            job->attempt = AttemptRecord{};
            job->attempt->number = start.attempt;
        }
        // A finished test frees its slot just after it sends its completion, so the slot of the
        // test before may not be free yet: wait for it, a little.
        void* mirror = nullptr;
        WorkerSlot* slot = slots_.claim(start.tag, &mirror);
        for (int round = 0; slot == nullptr && round < 10000; ++round) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            slot = slots_.claim(start.tag, &mirror);
        }
        void* stack = nullptr;
        if (slot != nullptr) {
            stack = stacks_[static_cast<std::size_t>(slot - &slots_.at(0))].get();
            job->output.set_mirror(mirror_into_slot, mirror);
        }
        const std::uint64_t tag = start.tag;
        const std::optional<TestTimeLimit> limit = limits_.for_test(job->test, Clock::now());
        job->deliver = [this, tag, limit](TestCompletion&& completion) {
            // Held until the runner has seen it: a failure may stop the run (fail-fast) or change
            // what runs next.
            const bool held =
                is_failure(completion.outcome) || (limit && Clock::now() >= limit->at);
            {
                std::lock_guard lock(mutex_);
                held_ = held_ || held;
            }
            send(worker::encode_completion(tag, completion, held));
            {
                std::lock_guard lock(mutex_);
                jobs_.erase(tag);
            }
            leave_slot();
            {
                std::lock_guard lock(mutex_);
                --running_;
            }
            // The next test sent ahead starts on the way out of this one, with no wake-up between.
            start_pending();
        };
        {
            std::lock_guard lock(mutex_);
            jobs_[tag] = job;
        }
        const unsigned attempt = start.attempt;
        const std::function<void()> body = [job, slot, stack, attempt] {
            enter_slot(slot, stack, kAlternateStack);
            if (attempt != 0) {
                const AttemptScope scope(attempt);
                execute_test(*job);
            } else {
                execute_test(*job);
            }
        };
        if (!start_detached_test_thread(body, job->test.name, stack_size_, ::pthread_create)) {
            body();
        }
    }

    const RunOptions& options_;
    const WorkerChannel channel_;
    std::size_t stack_size_;
    WorkerSlots slots_;
    std::vector<std::unique_ptr<char[]>> stacks_;
    std::unordered_map<std::string_view, const TestDescriptor*> by_name_;
    TestTimeLimits limits_;
    // What follows, with jobs_, is under mutex_: the main thread reads requests while test
    // threads end, and either may start the next test.
    std::mutex mutex_;
    std::map<std::uint64_t, std::shared_ptr<TestJob>> jobs_;
    std::deque<worker::Start> pending_;  // sent ahead, not started, in the order sent
    std::size_t running_ = 0;
    std::size_t capacity_ = 1;  // how many tests may run at once: the runner says so each pass
    bool held_ = false;
    std::mutex send_mutex_;
};

}  // namespace

std::optional<WorkerLaunch> worker_launch(const std::optional<std::string>& setting) {
    if (!setting) {
        return std::nullopt;
    }
    const std::string_view text(*setting);
    const std::size_t first = text.find(',');
    const std::size_t second = first == std::string_view::npos ? first : text.find(',', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    const auto parent = parse_unsigned(text.substr(0, first));
    const auto slots = parse_unsigned(text.substr(first + 1, second - first - 1));
    if (!std::holds_alternative<std::uint64_t>(parent) ||
        !std::holds_alternative<std::uint64_t>(slots) || std::get<std::uint64_t>(slots) == 0 ||
        std::get<std::uint64_t>(slots) > kMostSlots ||
        std::get<std::uint64_t>(parent) > static_cast<std::uint64_t>(INT_MAX)) {
        return std::nullopt;
    }
    return WorkerLaunch{static_cast<int>(std::get<std::uint64_t>(parent)),
                        static_cast<std::size_t>(std::get<std::uint64_t>(slots)),
                        std::string(text.substr(second + 1))};
}

bool proves_itself(const WorkerLaunch& launch) {
    if (::getppid() != launch.parent) {
        return false;
    }
    const auto pipe_end = [](int fd, int access) {
        struct stat status {};
        const int flags = ::fcntl(fd, F_GETFL);
        return flags >= 0 && (flags & O_ACCMODE) == access && ::fstat(fd, &status) == 0 &&
               S_ISFIFO(status.st_mode);
    };
    return pipe_end(worker::kCommandFd, O_RDONLY) && pipe_end(worker::kEventFd, O_WRONLY) &&
           WorkerSlots::holds(worker::kSlotsFd, launch.slots, launch.key);
}

void worker_main(const WorkerLaunch& launch, const RunOptions& options, std::size_t stack_size,
                 const std::vector<TestDescriptor>& table) {
    // The tools the tests start have no business with the runner's pipes.
    for (const int fd : {worker::kCommandFd, worker::kEventFd, worker::kSlotsFd}) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    if (!options.no_capture) {
        install_capture(false);
    }
    install_crash_marker();
    {
        Worker worker(launch, options, stack_size, table);
        worker.serve();
        // The runner closed its end: the run is over, or the runner is going. The exit cleanups
        // end the tools and remove what the tests left; threads still running are let be.
        process::commit_normal_end();
        process::quick_exit(0);
    }
}

}  // namespace runner
