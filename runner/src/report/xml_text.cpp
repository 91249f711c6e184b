// Both functions first decode the bytes as UTF-8 (each invalid sequence becomes U+FFFD) and then
// replace the characters that XML 1.0 does not allow anywhere (the control characters other
// than tab, line feed and carriage return, and U+FFFE and U+FFFF) by U+FFFD as well: not even
// a character reference may carry them, and one of them would make the whole report unreadable.
#include "report/xml_text.h"

#include "runner/utf8.h"

namespace runner {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

std::string xml_characters(std::string_view bytes) {
    const std::string decoded = decode_utf8_lossy(bytes);
    std::string text;
    text.reserve(decoded.size());
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        const auto byte = static_cast<unsigned char>(decoded[i]);
        if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
            text += kReplacement;
        } else if (byte == 0xEF && decoded.compare(i, 2, "\xEF\xBF") == 0 &&
                   i + 2 < decoded.size() &&
                   (decoded[i + 2] == '\xBE' || decoded[i + 2] == '\xBF')) {
            text += kReplacement;
            i += 2;
        } else {
            text += decoded[i];
        }
    }
    return text;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string result;
    result.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos;
         at = text.find(from, start)) {
        result.append(text, start, at - start);
        result += to;
        start = at + from.size();
    }
    result.append(text, start);
    return result;
}

}  // namespace

std::string xml_attribute(std::string_view text) {
    std::string escaped;
    for (const char c : xml_characters(text)) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\n':
                escaped += "&#xA;";
                break;
            case '\r':
                escaped += "&#xD;";
                break;
            case '\t':
                escaped += "&#x9;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string xml_character_data(std::string_view output) {
    std::string text = xml_characters(output);
    text = replace_all(text, "]]>", "]]]]><![CDATA[>");
    text = replace_all(text, "<?", "<]]><![CDATA[?");
    text = replace_all(text, "\n", "]]>&#xA;<![CDATA[");
    text = replace_all(text, "<![CDATA[]]>", "");
    return "<![CDATA[" + text + "]]>";
}

}  // namespace runner
