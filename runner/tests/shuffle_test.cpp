// Shuffling must give the same order for the same seed on every machine, so the hash and the
// orders are pinned to values computed once by an independent implementation of SipHash written
// from its paper, and the hasher is also checked against the paper's own SipHash-2-4 vectors.
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "run/repeated_run.h"
#include "run/selection.h"
#include "base/siphash.h"

namespace runner {
namespace {

// Builds the message 00 01 .. (count - 1). The bytes are appended one at a time, so the leading
// zero byte is kept where a C string would end at it; a count of 0 gives the empty message.
std::string bytes_up_to(int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

TEST(SipHash, MatchesThePublishedTwoFourVectors) {
    // Key 00 01 .. 0f; messages 00 01 .. (n-1).
    const std::uint64_t key0 = 0x0706050403020100ULL;
    // The sixteen key bytes are read as two little-endian words: byte 00 is the lowest of key0 and
    // byte 08 the lowest of key1.
    const std::uint64_t key1 = 0x0f0e0d0c0b0a0908ULL;
    auto hash = [&](int length) {
        // Two rounds for each message word and four at the end. Each call makes its own hasher, so
        // nothing carries over from one length to the next.
        SipHasher hasher(key0, key1, 2, 4);
        hasher.write(bytes_up_to(length));
        return hasher.finish();
    };
    EXPECT_EQ(hash(0), 0x726fdb47dd0e0e31ULL);
    // Fifteen bytes are one full eight-byte word and a tail of seven, the longest tail there can
    // be; the length byte then fills the last word exactly.
    EXPECT_EQ(hash(15), 0xa129ca6149be45e5ULL);
}

TEST(SipHash, OneThreeWithZeroKeyMatchesTheReference) {
    struct Case {
        std::string message;
        std::uint64_t expected;
    };
    const std::string long_message = std::string("hook_check_clears_idle_ready") +
                                     "hook_check_clears_idle_ready" +
                                     "hook_check_clears_idle_ready";
    // Lengths 7, 8 and 9 lie around the eight-byte word: a tail alone, one word with an empty
    // tail, and one word with a single byte left. The long message has 3 * 28 = 84 bytes, which is
    // ten words and a tail of four.
    const Case cases[] = {
        {"", 0xd1fba762150c532cULL},
        {"a", 0x407448d2b89b1813ULL},
        {bytes_up_to(7), 0x2f098ab0c751325aULL},
        {bytes_up_to(8), 0xead411e67ebe2eeaULL},
        {bytes_up_to(9), 0x75927f9d95124362ULL},
        {long_message, 0xc0f6cebaea0180c9ULL},
    };
    for (const Case& c : cases) {
        SipHasher hasher = sip13_zero_key();
        hasher.write(c.message);
        EXPECT_EQ(hasher.finish(), c.expected) << c.message.size() << " bytes";
    }
    // The input may arrive in pieces of any size.
    SipHasher pieces = sip13_zero_key();
    // The pieces end after 13, 14, 56 and 84 bytes. The first two stop inside a word, so the
    // hasher must hold back 5 and then 6 bytes; the third ends exactly on a word boundary.
    pieces.write("hook_check_cl");
    pieces.write_u8('e');
    pieces.write("ars_idle_readyhook_check_clears_idle_ready");
    pieces.write("hook_check_clears_idle_ready");
    EXPECT_EQ(pieces.finish(), 0xc0f6cebaea0180c9ULL);
    SipHasher words = sip13_zero_key();
    // Written low byte first, this word is the bytes 00 to 07, and the 08 after it completes
    // bytes_up_to(9); the hash must therefore be the one pinned for that message above.
    words.write_u64_le(0x0706050403020100ULL);
    words.write_u8(8);
    EXPECT_EQ(words.finish(), 0x75927f9d95124362ULL);
}

// The pinned orders below hold for exactly these names in this sequence. Renaming, adding or
// moving one means computing the orders anew.
const std::vector<std::string> kSeven = {
    "full_hook_chain_deliver_check_idle", "hook_check_clears_idle_ready",
    "hook_check_drains_pending_message",  "hook_check_no_messages_returns_empty",
    "hook_idle_leaves_messages_for_poll", "hook_idle_sets_idle_ready",
    "session_cache_populated_on_lookup",
};

// Gives shuffle() descriptors that have nothing but their name set, lets it reorder them in place
// and reads the names back, so a result can be compared as a plain list.
std::vector<std::string> shuffled(std::uint64_t seed, const std::vector<std::string>& names) {
    std::vector<TestDescriptor> tests;
    for (const std::string& name : names) {
        TestDescriptor test;
        test.name = name;
        tests.push_back(test);
    }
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
    // The largest 64-bit seed, so that the full width of the seed is exercised and not just small
    // numbers.
    EXPECT_EQ(shuffled(18446744073709551615ULL, kSeven),
              (Names{"hook_idle_sets_idle_ready", "session_cache_populated_on_lookup",
                     "hook_idle_leaves_messages_for_poll", "hook_check_drains_pending_message",
                     "full_hook_chain_deliver_check_idle", "hook_check_no_messages_returns_empty",
                     "hook_check_clears_idle_ready"}));
    // The names hash covers only the selected tests, so a smaller selection has its own order.
    const Names first_three(kSeven.begin(), kSeven.begin() + 3);
    // For seed 7 the order of these three happens to be the one they came in. This is a pinned
    // result like the others, not a rule that short lists stay as they are.
    EXPECT_EQ(shuffled(7, first_three), first_three);
    EXPECT_EQ(shuffled(7, {}), Names{});
}

// The first iteration of a repeated run takes the run's seed, so a seed printed by any run works
// for --shuffle-seed alone; the later ones each differ from it and from each other.
TEST(IterationSeed, FirstIsTheRunsSeedLaterOnesDiffer) {
    // Zero and the largest value are the ends of the range, where a seed taken for "none" or a sum
    // that wraps round would show.
    for (const std::uint64_t seed : {0ULL, 7ULL, 18446744073709551615ULL}) {
        EXPECT_EQ(iteration_seed(seed, 1), seed);
        std::set<std::uint64_t> seeds;
        for (std::uint64_t number = 1; number <= 100; ++number) {
            seeds.insert(iteration_seed(seed, number));
        }
        // A set drops duplicates, so a size of 100 means that all the seeds differ, the run's own
        // included, as it is number 1.
        EXPECT_EQ(seeds.size(), 100u) << seed;
    }
    // Later seeds must still depend on the run's seed, or two runs would repeat the same orders
    // from their second iteration on.
    EXPECT_NE(iteration_seed(7, 2), iteration_seed(8, 2));
}

TEST(ShuffleSeed, ComesFromTheOptionsOrTheClock) {
    RunOptions options;
    EXPECT_EQ(shuffle_seed(options), std::nullopt);
    // Zero is a seed that was given, distinct from no seed at all, and it is enough without the
    // shuffle flag.
    options.shuffle_seed = 0;
    EXPECT_EQ(shuffle_seed(options), 0u);

    // With the given seed cleared and the flag set, the clock is what remains to take a seed from.
    options.shuffle_seed.reset();
    options.shuffle = true;
    auto now = [] {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
    };
    // The two readings bracket the call in the same clock and unit. The bounds are inclusive
    // because the clock may not advance between readings.
    const std::uint64_t before = now();
    const std::optional<std::uint64_t> seed = shuffle_seed(options);
    const std::uint64_t after = now();
    ASSERT_TRUE(seed.has_value());
    EXPECT_GE(*seed, before);
    EXPECT_LE(*seed, after);
}

}  // namespace
}  // namespace runner
