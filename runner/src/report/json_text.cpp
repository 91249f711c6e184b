// The json report's escaping: the few bytes that would break a record's line or its quotes are
// escaped, every other byte is left as it is.

#include "report/json_text.h"

namespace runner {

bool append_escaped_control(std::string& out, unsigned char byte) {
    static constexpr char kHex[] = "0123456789abcdef";
    switch (byte) {
        case '\\':
            out += "\\\\";
            return true;
        case 0x08:
            out += "\\b";
            return true;
        case 0x09:
            out += "\\t";
            return true;
        case 0x0A:
            out += "\\n";
            return true;
        case 0x0C:
            out += "\\f";
            return true;
        case 0x0D:
            out += "\\r";
            return true;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
                return true;
            }
            return false;
    }
}

std::string json_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size() + 2);
    for (const char c : text) {
        if (c == '"') {
            escaped += "\\\"";
        } else if (!append_escaped_control(escaped, static_cast<unsigned char>(c))) {
            escaped += c;
        }
    }
    return escaped;
}

}  // namespace runner
