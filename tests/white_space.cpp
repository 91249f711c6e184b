// The White_Space list is short and stable (Unicode's PropList.txt), so it is spelled out here
// rather than taken from a locale, whose idea of a space depends on the machine's settings. The
// runner's decoder reads the UTF-8 sequences.
#include "white_space.h"

#include <optional>

#include "runner/utf8.h"

namespace hook_chain {
namespace {

// The length of the well-formed sequence that ends `text`, if there is one.
std::optional<std::size_t> last_sequence_length(std::string_view text) {
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) {
            continue;
        }
        auto decoded = runner::decode_utf8_first(tail);
        if (decoded && decoded->length == length) {
            return length;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
    while (auto first = runner::decode_utf8_first(text)) {
        if (!is_white_space(first->code_point)) {
            break;
        }
        text.remove_prefix(first->length);
    }
    while (auto length = last_sequence_length(text)) {
        auto last = runner::decode_utf8_first(text.substr(text.size() - *length));
        if (!is_white_space(last->code_point)) {
            break;
        }
        text.remove_suffix(*length);
    }
    return text;
}

}  // namespace hook_chain
