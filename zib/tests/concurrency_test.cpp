// Many zib processes at once on one perch: senders delivering while several hook-checks drain.
// Every message must be shown exactly once, each hook output in per-sender order, and nothing
// may be left behind in the inbox.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "sandbox.h"

namespace zib_test {
namespace {

constexpr const char* kSession = "test-session-race-001";
constexpr const char* kAgent = "race-agent";

struct RaceShape {
    int senders;
    int messages_per_sender;
    int checkers;
    std::string output_limit;  // ZIB_MAX_OUTPUT_BYTES, empty for the default
};

void race(const RaceShape& shape, const fs::path& base = memory_directory()) {
    Sandbox sandbox(base);
    const fs::path perch = sandbox.register_agent(kAgent, kSession);
    std::map<std::string, std::string> check_environment;
    if (!shape.output_limit.empty()) {
        check_environment["ZIB_MAX_OUTPUT_BYTES"] = shape.output_limit;
    }

    std::mutex mutex;
    // Each output with the times its hook-check was started and seen to end.
    struct TimedOutput {
        std::string text;
        std::chrono::steady_clock::time_point started;
        std::chrono::steady_clock::time_point ended;
    };
    std::vector<TimedOutput> outputs;
    std::vector<std::string> failures;
    std::atomic<int> senders_left{shape.senders};

    auto check_once = [&] {
        const auto started = std::chrono::steady_clock::now();
        ZibRun run = sandbox.hook_check(kSession, check_environment);
        const auto ended = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex);
        if (run.exit_code != 0 || !run.err.empty()) {
            failures.push_back("hook-check: " + std::to_string(run.exit_code) + " " + run.err);
        }
        if (!run.out.empty()) {
            outputs.push_back({std::move(run.out), started, ended});
        }
    };

    std::vector<std::thread> threads;
    for (int s = 0; s < shape.senders; ++s) {
        threads.emplace_back([&, s] {
            const std::string sender = "sender-" + std::to_string(s);
            for (int n = 0; n < shape.messages_per_sender; ++n) {
                const ZibRun run =
                    sandbox.deliver(kAgent, sender, sender + "/" + std::to_string(n));
                if (run.exit_code != 0 || !run.err.empty()) {
                    std::lock_guard lock(mutex);
                    failures.push_back("deliver: " + std::to_string(run.exit_code) + " " + run.err);
                }
            }
            --senders_left;
        });
    }
    for (int c = 0; c < shape.checkers; ++c) {
        threads.emplace_back([&] {
            while (senders_left > 0) {
                check_once();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Drain what is left, one check at a time, until a check finds nothing.
    std::size_t before;
    do {
        before = outputs.size();
        check_once();
    } while (outputs.size() != before);

    ASSERT_TRUE(failures.empty()) << failures.size() << " failures, first: " << failures.front();

    std::map<std::string, int> seen;
    // Per output and sender, the first and last message number shown.
    std::vector<std::map<std::string, std::pair<int, int>>> spans;
    for (const auto& output : outputs) {
        std::map<std::string, int> last_in_output;
        auto& span = spans.emplace_back();
        for (const auto& message : shown_messages(output.text)) {
            ++seen[message.body];
            const auto slash = message.body.find('/');
            const std::string sender = message.body.substr(0, slash);
            EXPECT_EQ(message.sender, sender);
            const int n = std::stoi(message.body.substr(slash + 1));
            if (last_in_output.contains(sender)) {
                EXPECT_GT(n, last_in_output[sender]) << "out of order within one output";
            }
            last_in_output[sender] = n;
            if (!span.contains(sender)) {
                span[sender].first = n;
            }
            span[sender].second = n;
        }
    }
    // A hook-check that ended before another started showed each sender's earlier messages.
    for (std::size_t a = 0; a < outputs.size(); ++a) {
        for (std::size_t b = 0; b < outputs.size(); ++b) {
            if (outputs[a].ended >= outputs[b].started) {
                continue;
            }
            for (const auto& [sender, range] : spans[a]) {
                if (spans[b].contains(sender)) {
                    EXPECT_LT(range.second, spans[b].at(sender).first)
                        << sender << ": a later hook-check showed an earlier message";
                }
            }
        }
    }
    const std::size_t total = static_cast<std::size_t>(shape.senders) *
                              static_cast<std::size_t>(shape.messages_per_sender);
    EXPECT_EQ(seen.size(), total);
    for (const auto& [body, times] : seen) {
        EXPECT_EQ(times, 1) << body << " shown " << times << " times";
    }
    // Every message went through the inbox, and nothing is left there: no message file, no draft.
    EXPECT_TRUE(inbox_entries(perch).empty()) << testing::PrintToString(inbox_entries(perch));
    EXPECT_FALSE(entry_exists(perch / "spool.db"));
    EXPECT_FALSE(entry_exists(perch / ".has-messages"));
}

TEST(ZibRace, SendersAndCheckersDeliverEveryMessageExactlyOnce) {
    race({4, 100, 3, ""});
}

TEST(ZibRace, SmallOutputLimitStillDeliversEverythingOnce) {
    // About three messages per hook output: many partial drains, each leaving the rest pending.
    race({3, 40, 2, "40"});
}

// The full load, on the disk that holds the temporary directory, so every commit pays its real
// flush. Too slow for the suite's every run: bench/zib/load runs it.
TEST(ZibRace, DISABLED_LoadEightSendersOfFiveHundred) {
    race({8, 500, 4, ""}, fs::temp_directory_path());
}

}  // namespace
}  // namespace zib_test
