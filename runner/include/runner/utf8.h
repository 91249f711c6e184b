// UTF-8 checks and lossy decoding, shared by the reports and by anything that shows bytes that
// other programs wrote.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace runner {

bool is_valid_utf8(std::string_view bytes);

struct Utf8Sequence {
    char32_t code_point;
    std::size_t length;  // in bytes, 1 to 4
};

// The well-formed sequence that starts `bytes`; nothing when `bytes` is empty or does not start
// with one.
std::optional<Utf8Sequence> decode_utf8_first(std::string_view bytes);

// The bytes with each maximal invalid subpart replaced by one U+FFFD, as the Unicode standard
// recommends; valid input is returned unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace runner
