// Trimming of UTF-8 text by the Unicode White_Space property: what a hook's output must be
// reduced to before it can be called empty.
#pragma once

#include <string_view>

namespace hook_chain {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t code_point);

// The text without its leading and trailing White_Space characters. Bytes that do not form a
// valid UTF-8 sequence are not white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

}  // namespace hook_chain
