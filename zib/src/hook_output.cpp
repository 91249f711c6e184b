// Formatting the hook output and the zib_messages element inside it.
#include "hook_output.h"

#include <nlohmann/json.hpp>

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

std::string format_message_block(const std::vector<Message>& messages) {
    std::string block = "<zib_messages>\n";
    for (const auto& message : messages) {
        block += "<message";
        if (!message.sender.empty()) {
            block += " from=\"";
            block += escape_markup(message.sender, /*attribute=*/true);
            block += '"';
        }
        block += '>';
        block += escape_markup(message.body, /*attribute=*/false);
        block += "</message>\n";
    }
    block += "</zib_messages>";
    return block;
}

std::string format_hook_output(std::string_view event_name, const std::vector<Message>& messages) {
    nlohmann::ordered_json specific;
    specific["hookEventName"] = std::string(event_name);
    specific["additionalContext"] = format_message_block(messages);
    nlohmann::ordered_json output;
    output["hookSpecificOutput"] = std::move(specific);
    return output.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace) +
           "\n";
}

}  // namespace zib
