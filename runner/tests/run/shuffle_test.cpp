// Shuffling must give the same order for the same seed on every machine, so the orders are pinned
// to values computed once by an independent implementation of SipHash written from its paper.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "run/selection.h"

namespace runner {
namespace {

// Checks the order that shuffle gives for fixed seeds, and where shuffle_seed takes its seed from.
// The shuffled helper wraps plain names in descriptors, shuffles them and reads the names back, so
// a pinned order depends on just the seed and the list passed in. The names below and their order
// are input to those pinned results: changing either means computing the expected orders again.
const std::vector<std::string> kSeven = {
    "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",  "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup",
};

std::vector<std::string> shuffled(std::uint64_t seed, const std::vector<std::string>& names) {
    std::vector<TestDescriptor> tests;
    for (const std::string& name : names) {
        // Only the name is set; the other fields keep their defaults.
        TestDescriptor test;
        test.name = name;
        tests.push_back(test);
    }
    // Reorders the local vector in place, so the caller's list stays as it was and can be reused
    // with the next seed.
    shuffle(seed, tests);
    std::vector<std::string> order;
    for (const TestDescriptor& test : tests) {
        order.push_back(test.name);
    }
    return order;
}

TEST(Shuffle, PinnedOrdersForFixedSeeds) {
    using Names = std::vector<std::string>;
    EXPECT_EQ(shuffled(0, kSeven),
              (Names{"hook_check_drains_pending_message", "full_hook_chain_deliver_check_idle",
                     "hook_idle_leaves_messages_for_poll", "hook_check_no_messages_returns_empty",
                     "hook_idle_sets_idle_ready", "hook_check_clears_idle_ready",
                     "session_cache_populated_on_lookup"}));
    EXPECT_EQ(shuffled(1, kSeven),
              (Names{"hook_idle_leaves_messages_for_poll", "session_cache_populated_on_lookup",
                     "hook_idle_sets_idle_ready", "hook_check_clears_idle_ready",
                     "hook_check_drains_pending_message", "hook_check_no_messages_returns_empty",
                     "full_hook_chain_deliver_check_idle"}));
    EXPECT_EQ(shuffled(42, kSeven),
              (Names{"full_hook_chain_deliver_check_idle", "hook_check_drains_pending_message",
                     "hook_check_clears_idle_ready", "hook_check_no_messages_returns_empty",
                     "hook_idle_leaves_messages_for_poll", "session_cache_populated_on_lookup",
                     "hook_idle_sets_idle_ready"}));
    // This seed is 2^64 - 1, the largest 64-bit value; with seed 0 above, both ends of the range
    // are pinned.
    EXPECT_EQ(shuffled(18446744073709551615ULL, kSeven),
              (Names{"hook_idle_sets_idle_ready", "session_cache_populated_on_lookup",
                     "hook_idle_leaves_messages_for_poll", "hook_check_drains_pending_message",
                     "full_hook_chain_deliver_check_idle", "hook_check_no_messages_returns_empty",
                     "hook_check_clears_idle_ready"}));
    // The names hash covers only the selected tests, so a smaller selection has its own order.
    const Names first_three(kSeven.begin(), kSeven.begin() + 3);
    // Seed 7 happens to leave these three names in their original order; this is a pinned result
    // like the others, not a sign that short lists go unshuffled.
    EXPECT_EQ(shuffled(7, first_three), first_three);
    EXPECT_EQ(shuffled(7, {}), Names{});
}

TEST(ShuffleSeed, ComesFromTheOptionsOrTheClock) {
    RunOptions options;
    EXPECT_EQ(shuffle_seed(options), std::nullopt);
    options.shuffle_seed = 0;
    // Zero is a real seed and must stay distinct from "no seed". It also counts without the
    // shuffle flag being set here.
    EXPECT_EQ(shuffle_seed(options), 0u);

    // The explicit seed has to go first, so that the flag alone decides the next result.
    options.shuffle_seed.reset();
    options.shuffle = true;
    auto now = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    // A clock seed cannot be pinned, so it is bracketed by two readings in the same unit,
    // nanoseconds since the system clock's epoch.
    const std::uint64_t before = now();
    const std::optional<std::uint64_t> seed = shuffle_seed(options);
    const std::uint64_t after = now();
    // Stops the test here when there is no seed, since the lines below dereference it.
    ASSERT_TRUE(seed.has_value());
    EXPECT_GE(*seed, before);
    EXPECT_LE(*seed, after);
}

}  // namespace
}  // namespace runner
