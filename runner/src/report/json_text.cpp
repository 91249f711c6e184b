#include "report/json_text.h"

namespace runner {

std::string json_escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 2);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"':
                escaped += "\\\"";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            case 0x08:
                escaped += "\\b";
                break;
            case 0x09:
                escaped += "\\t";
                break;
            case 0x0A:
                escaped += "\\n";
                break;
            case 0x0C:
                escaped += "\\f";
                break;
            case 0x0D:
                escaped += "\\r";
                break;
            default:
                if (byte < 0x20 || byte == 0x7F) {
                    escaped += "\\u00";
                    escaped += kHex[byte >> 4];
                    escaped += kHex[byte & 0xF];
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

}  // namespace runner
