// The messages between the runner's process and its worker, on two pipes: the runner asks the
// worker to start a test, to end a test's children, or for a test's output so far; the worker
// says it is ready, then sends each test's completion and the output asked for.
//
// The runner sends tests ahead: the worker starts each as soon as one of its slots frees, so that
// no round trip between the processes stands between one test and the next. After a test that
// fails (or runs out of time) the worker holds the tests sent ahead until the runner says to
// resume, or to drop them (then it sends them back); the runner, which alone decides what runs
// next, thus never sees a test start that it would not have started itself. A message is its
// length (4 bytes), its kind (1 byte) and its fields; numbers in the machine's own order, as both
// ends are one program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/outcome.h"

namespace runner::worker {

// The environment variable that makes a start of this program a worker: the runner's process id,
// the number of slots and the key in the slots' header, as "<pid>,<slots>,<key>". The worker's
// descriptors are fixed. A start proves itself a worker before it takes the setting (see
// worker_main.h): a setting in the user's environment, or one a run inherited, is no worker's.
inline constexpr const char* kWorkerSetting = "RUNNER_WORKER_OF";
inline constexpr int kCommandFd = 3;
inline constexpr int kEventFd = 4;
inline constexpr int kSlotsFd = 5;
// The status the worker ends with when its channel is gone while the runner lives: a test closed
// or replaced one of the descriptors above (a helper that closes every descriptor from 3 does).
inline constexpr int kChannelLostStatus = 121;

enum class Kind : std::uint8_t {
    // to the worker
    start = 1,
    terminate_children = 2,
    kill_children = 3,
    copy_output = 4,  // with whether to add where the test's thread is
    resume = 5,       // start the tests sent ahead again, after a hold
    drop = 6,         // hold, and send back the tests sent ahead that have not started
    capacity = 7,     // how many tests may run at once from now on (a pass of the run begins)
    // from the worker
    completion = 10,
    output = 11,
    ready = 12,    // set up, and reading requests
    dropped = 13,  // the tests a drop took back, in the order they were sent
};

// The worker setting's value.
std::string worker_setting(long runner_pid, std::size_t slots, std::string_view key);

struct Start {
    std::uint64_t id = 0;
    std::uint64_t tag = 0;      // the test's child tag, unique to this start
    std::uint32_t attempt = 0;  // 0: the test gets one attempt
    bool measure_benchmark = false;
    // Sent ahead: started when fewer tests run than the capacity last sent and the worker holds
    // nothing. Otherwise it starts at once, with every test sent ahead before it, which the runner
    // counts as started already.
    bool ahead = false;
    std::string name;
};

// A completion without its descriptor, which the runner has; the attempt record carries only
// this attempt's failure text, the rest being the runner's.
struct Completion {
    std::uint64_t tag = 0;
    TestCompletion completion;
    std::optional<std::string> failure_message;
    // The worker holds the tests sent ahead after this one: it failed, or ran out of time, and
    // the runner decides what comes next.
    bool held = false;
};

struct Message {
    Kind kind{};
    std::uint64_t tag = 0;            // terminate, kill, copy_output, output
    std::vector<std::uint64_t> tags;  // dropped
    std::uint32_t capacity = 0;       // capacity
    bool with_stack = false;          // copy_output
    Start start;
    Completion completion;
    std::string output;
};

std::string encode_start(const Start& start);
std::string encode_tag(Kind kind, std::uint64_t tag);
std::string encode_capacity(std::uint32_t capacity);
std::string encode_copy_output(std::uint64_t tag, bool with_stack);
std::string encode_completion(std::uint64_t tag, const TestCompletion& completion, bool held);
std::string encode_tags(Kind kind, const std::vector<std::uint64_t>& tags);
std::string encode_output(std::uint64_t tag, std::string_view output);

// What a read of the stream found.
enum class Fill {
    message,  // at least one whole message is in
    waiting,  // nothing more to read for now (a descriptor that does not block)
    ended,    // the end of the stream, or a read error: a message cut off there is dropped
};

// Reads whole messages out of a stream of bytes as they arrive.
class MessageReader {
  public:
    // Takes messages of at most `longest` bytes.
    explicit MessageReader(std::uint32_t longest = UINT32_MAX) : longest_(longest) {}
    // Reads from `fd` until at least one whole message is in, the descriptor has nothing more
    // for now, or the stream ends.
    Fill fill(int fd);
    // The next whole message read, if any.
    std::optional<Message> next();
    // A message was not one this program sends (an unknown kind, a length past the longest, or
    // fields that overrun it): whoever wrote the stream is not the other end, and nothing after
    // it can be trusted.
    bool broken() const { return broken_; }
    // Why the stream gives no more messages, once it is broken or fill() found its end: the
    // message refused and what was wrong with it, the read error, or the end of the stream (and
    // how much of a message it cut off). Empty while messages may still come.
    const std::string& cause() const { return cause_; }

  private:
    void refuse(std::string cause);
    // The bytes after the last whole message in the buffer.
    std::size_t cut_off() const;

    std::string buffer_;
    std::size_t at_ = 0;
    std::uint32_t longest_;
    bool broken_ = false;
    std::string cause_;
};

}  // namespace runner::worker
