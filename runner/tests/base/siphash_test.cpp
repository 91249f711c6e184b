// SipHash, checked against the paper's own SipHash-2-4 vectors and against SipHash-1-3 values
// computed once by an independent implementation written from the paper.
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace runner {
namespace {

// Feeds known messages to SipHasher and compares finish() with fixed hashes, first with 2 and 4
// rounds and a counting key, then with the hasher sip13_zero_key() gives. The counting messages of
// both tests are built here, and the last checks write the same bytes in different pieces to show
// that only their sequence matters.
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
    // Each key half is eight key bytes read little-endian, so key byte 08 is the lowest byte of
    // this one.
    const std::uint64_t key1 = 0x0f0e0d0c0b0a0908ULL;
    auto hash = [&](int length) {
        SipHasher hasher(key0, key1, 2, 4);
        hasher.write(bytes_up_to(length));
        return hasher.finish();
    };
    EXPECT_EQ(hash(0), 0x726fdb47dd0e0e31ULL);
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
    // SipHash takes its input in 8-byte words, so lengths 7, 8 and 9 cover a word not yet full,
    // one just filled and one byte left over.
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
    // Pieces of 13, 1, 42 and 28 bytes add up to the 84 bytes of long_message, and most of the
    // cuts fall inside a word.
    pieces.write("hook_check_cl");
    pieces.write_u8('e');
    pieces.write("ars_idle_readyhook_check_clears_idle_ready");
    pieces.write("hook_check_clears_idle_ready");
    EXPECT_EQ(pieces.finish(), 0xc0f6cebaea0180c9ULL);
    SipHasher words = sip13_zero_key();
    // Little-endian order writes this number as the bytes 00 to 07; the 8 after it completes
    // bytes_up_to(9), hence the hash of that row.
    words.write_u64_le(0x0706050403020100ULL);
    words.write_u8(8);
    EXPECT_EQ(words.finish(), 0x75927f9d95124362ULL);
}

}  // namespace
}  // namespace runner
