// UTF-8 checks and lossy decoding, shared by the reports and by anything that shows bytes that
// other programs wrote.
#pragma once

#include <string>
#include <string_view>

namespace runner {

bool is_valid_utf8(std::string_view bytes);

// The bytes with each maximal invalid subpart replaced by one U+FFFD, as the Unicode standard
// recommends; valid input is returned unchanged.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace runner
