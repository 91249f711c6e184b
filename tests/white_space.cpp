// The White_Space list is short and stable (Unicode's PropList.txt), so it is spelled out here
// rather than taken from a locale, whose idea of a space depends on the machine's settings.
#include "white_space.h"

#include <optional>

namespace hook_chain {
namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// Decodes the sequence at the start of `text`; nothing when it is not well-formed UTF-8.
std::optional<Decoded> decode_first(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        return Decoded{lead, 1};
    }
    std::size_t length = 0;
    char32_t code_point = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, code_point = lead & 0x1F, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, code_point = lead & 0x0F, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, code_point = lead & 0x07, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code_point = (code_point << 6) | (byte(i) & 0x3F);
    }
    if (code_point < minimum || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF)) {
        return std::nullopt;
    }
    return Decoded{code_point, length};
}

// The length of the well-formed sequence that ends `text`, if there is one.
std::optional<std::size_t> last_sequence_length(std::string_view text) {
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length) {
        std::string_view tail = text.substr(text.size() - length);
        if ((static_cast<unsigned char>(tail[0]) & 0xC0) == 0x80) {
            continue;
        }
        auto decoded = decode_first(tail);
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
    while (auto first = decode_first(text)) {
        if (!is_white_space(first->code_point)) {
            break;
        }
        text.remove_prefix(first->length);
    }
    while (auto length = last_sequence_length(text)) {
        auto last = decode_first(text.substr(text.size() - *length));
        if (!is_white_space(last->code_point)) {
            break;
        }
        text.remove_suffix(*length);
    }
    return text;
}

}  // namespace hook_chain
