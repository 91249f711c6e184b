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
    // Built section by section rather than by rewriting the text, so that nothing the test wrote
    // is ever taken for a marker: "]]>" and "<?" are split between two sections, and each line
    // break or carriage return stands between sections as a character reference (a raw carriage
    // return would reach a reader as a line feed). A section left empty between two references
    // is dropped; the first and the last stay, even when empty.
    const std::string text = xml_characters(output);
    std::string data = "<![CDATA[";
    bool open = true;
    bool empty = true;
    const auto close = [&] {
        if (open) {
            data += "]]>";
            open = false;
        }
    };
    const auto put = [&](char c) {
        if (!open) {
            data += "<![CDATA[";
            open = true;
            empty = true;
        }
        data += c;
        empty = false;
    };
    const auto put_reference = [&](std::string_view reference) {
        if (open && empty && data.size() > std::string_view("<![CDATA[").size()) {
            // The section that the previous reference opened holds nothing.
            data.resize(data.size() - std::string_view("<![CDATA[").size());
            open = false;
        }
        close();
        data += reference;
        data += "<![CDATA[";
        open = true;
        empty = true;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            put_reference("&#xA;");
        } else if (c == '\r') {
            put_reference("&#xD;");
        } else if (c == ']' && text.compare(i, 3, "]]>") == 0) {
            put(']');
            put(']');
            close();
            put('>');
            i += 2;
        } else if (c == '<' && text.compare(i, 2, "<?") == 0) {
            put('<');
            close();
            put('?');
            i += 1;
        } else {
            put(c);
        }
    }
    close();
    return data;
}

}  // namespace runner
