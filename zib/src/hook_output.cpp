// Formatting the hook output and the zib_messages element inside it.
#include "hook_output.h"

#include <nlohmann/json.hpp>

#include "utf8.h"

namespace zib {

std::string escape_markup(std::string_view text, bool attribute) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += attribute ? "&quot;" : "\"";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

namespace {

std::string message_element(const Message& message) {
    std::string element = "<message";
    if (!message.sender.empty()) {
        element += " from=\"";
        element += escape_markup(message.sender, /*attribute=*/true);
        element += '"';
    }
    element += '>';
    element += escape_markup(message.body, /*attribute=*/false);
    element += "</message>\n";
    return element;
}

// text as the inside of a JSON string. Escaping works character by character, and every piece
// of the line ends at an ASCII character, so the pieces escaped apart make the line escaped
// whole.
std::string json_string_content(const std::string& text) {
    if (!is_valid_utf8(text)) {
        // Only an inbox file that zib did not write can get here: the JSON library replaces
        // what is not UTF-8.
        std::string quoted = nlohmann::json(text).dump(-1, ' ', /*ensure_ascii=*/false,
                                                       nlohmann::json::error_handler_t::replace);
        return quoted.substr(1, quoted.size() - 2);
    }
    // Valid text is escaped here as the library would, without building a JSON value for it:
    // this runs for every message of every hook-check.
    static constexpr char kHex[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        switch (c) {
            case '"':
                escaped += "\\\"";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            case '\b':
                escaped += "\\b";
                break;
            case '\f':
                escaped += "\\f";
                break;
            case '\n':
                escaped += "\\n";
                break;
            case '\r':
                escaped += "\\r";
                break;
            case '\t':
                escaped += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    escaped += "\\u00";
                    escaped += kHex[(c >> 4) & 0xf];
                    escaped += kHex[c & 0xf];
                } else {
                    escaped += c;
                }
        }
    }
    return escaped;
}

constexpr const char* kBlockStart = "<zib_messages>\n";
constexpr const char* kBlockEnd = "</zib_messages>";

}  // namespace

std::string format_message_block(const std::vector<Message>& messages) {
    std::string block = kBlockStart;
    for (const auto& message : messages) {
        block += message_element(message);
    }
    block += kBlockEnd;
    return block;
}

HookOutput::HookOutput(std::string_view event_name, std::size_t limit) : limit_(limit) {
    head_ = "{\"hookSpecificOutput\":{\"hookEventName\":\"" +
            json_string_content(std::string(event_name)) + "\",\"additionalContext\":\"" +
            json_string_content(kBlockStart);
    tail_ = json_string_content(kBlockEnd) + "\"}}\n";
}

bool HookOutput::add(const Message& message) {
    if (full_) {
        return false;
    }
    const std::string piece = json_string_content(message_element(message));
    if (count_ > 0 && head_.size() + piece.size() + tail_.size() > limit_) {
        full_ = true;
        return false;
    }
    head_ += piece;
    ++count_;
    return true;
}

std::string HookOutput::line() const {
    return head_ + tail_;
}

std::string format_hook_output(std::string_view event_name, const std::vector<Message>& messages) {
    HookOutput output(event_name, static_cast<std::size_t>(-1));
    for (const auto& message : messages) {
        output.add(message);
    }
    return output.line();
}

}  // namespace zib
