// SipHash-c-d as published by Aumasson and Bernstein: four 64-bit words of state, c rounds per
// 8-byte message word, the length in the last word's top byte, d rounds to finish.
#include "base/siphash.h"

#include <bit>

namespace runner {
namespace {

// Working copy of the four state words: compress() loads it from the members and stores it back,
// while finish() folds it into the result.
struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
};

}  // namespace

SipHasher::SipHasher(std::uint64_t key0, std::uint64_t key1, int compression_rounds,
                     int finalization_rounds)
    : v0_(key0 ^ 0x736f6d6570736575ULL),
      v1_(key1 ^ 0x646f72616e646f6dULL),
      v2_(key0 ^ 0x6c7967656e657261ULL),
      v3_(key1 ^ 0x7465646279746573ULL),
      compression_rounds_(compression_rounds),
      finalization_rounds_(finalization_rounds) {}

void SipHasher::compress(std::uint64_t message_word) {
    State s{v0_, v1_, v2_, v3_};
    s.v3 ^= message_word;
    for (int i = 0; i < compression_rounds_; ++i) {
        s.round();
    }
    s.v0 ^= message_word;
    v0_ = s.v0;
    v1_ = s.v1;
    v2_ = s.v2;
    v3_ = s.v3;
}

void SipHasher::write(std::string_view bytes) {
    for (const char c : bytes) {
        // No length or separator is added, so writing "ab" then "c" hashes like "abc". The cast
        // keeps a negative char from sign-extending over the tail's higher bytes.
        write_u8(static_cast<std::uint8_t>(c));
    }
}

void SipHasher::write_u8(std::uint8_t value) {
    // Bytes fill the word from the low end: 0x01 then 0x02 gives 0x0201. The OR relies on tail_
    // being zeroed after each full word.
    tail_ |= static_cast<std::uint64_t>(value) << (8 * tail_length_);
    ++total_length_;
    if (++tail_length_ == 8) {
        compress(tail_);
        tail_ = 0;
        tail_length_ = 0;
    }
}

void SipHasher::write_u64_le(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        write_u8(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint64_t SipHasher::finish() const {
    // Padding goes into a copy, so this hasher can take more bytes afterwards.
    SipHasher last = *this;
    // At most 7 bytes are pending, so the top byte is free. The shift keeps the length modulo 256:
    // 258 bytes store 2.
    last.compress(last.tail_ | (last.total_length_ << 56));
    State s{last.v0_, last.v1_, last.v2_ ^ 0xff, last.v3_};
    for (int i = 0; i < finalization_rounds_; ++i) {
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

SipHasher sip13_zero_key() {
    return SipHasher(0, 0, 1, 3);
}

}  // namespace runner
