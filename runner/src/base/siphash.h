// SipHash with a 128-bit key and a configurable number of rounds, used to derive the shuffled
// order of tests from a seed. The result depends only on the key and the bytes hashed, never on
// the machine's byte order, so one seed gives the same order everywhere.
#pragma once

#include <cstdint>
#include <string_view>

namespace runner {

class SipHasher {
  public:
    // `compression_rounds` and `finalization_rounds` are the c and d of SipHash-c-d.
    SipHasher(std::uint64_t key0, std::uint64_t key1, int compression_rounds,
              int finalization_rounds);

    void write(std::string_view bytes);
    void write_u64_le(std::uint64_t value);
    void write_u8(std::uint8_t value);
    // The hash of everything written so far; the hasher may be written to and finished again.
    std::uint64_t finish() const;

  private:
    void compress(std::uint64_t message_word);

    std::uint64_t v0_, v1_, v2_, v3_;
    int compression_rounds_;
    int finalization_rounds_;
    std::uint64_t tail_ = 0;       // bytes not yet compressed, little-endian
    std::size_t tail_length_ = 0;  // 0 to 7
    std::uint64_t total_length_ = 0;
};

// SipHash-1-3 with a zero key: the hasher behind shuffling.
SipHasher sip13_zero_key();

}  // namespace runner
