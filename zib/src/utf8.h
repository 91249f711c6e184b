// UTF-8 validation. Message bodies are checked before they are stored, so that the spool only
// ever holds text that the hook output can carry unchanged.
#pragma once

#include <string_view>

namespace zib {

// True when text is well-formed UTF-8: no stray continuation bytes, no truncated or overlong
// sequences, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

}  // namespace zib
