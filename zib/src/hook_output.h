// The hook output that hands messages to the coding assistant: one JSON object,
//   {"hookSpecificOutput":{"hookEventName":<event>,"additionalContext":<messages>}}
// where <messages> is a zib_messages element holding one message element per message. Senders
// and bodies are escaped as markup text, so no body can close the element early or forge a
// message from someone else; the assistant reads the escaped text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "message.h"

namespace zib {

inline constexpr std::string_view kDefaultHookEvent = "UserPromptSubmit";

// Escapes '&', '<' and '>' (and '"' when the text goes into an attribute value).
std::string escape_markup(std::string_view text, bool attribute);

// The zib_messages element for messages, in order.
std::string format_message_block(const std::vector<Message>& messages);

// The whole hook output line, ending in a line feed. Bytes that are not valid UTF-8 (possible
// only in inbox files, which zib did not write) are replaced, never passed through.
std::string format_hook_output(std::string_view event_name, const std::vector<Message>& messages);

}  // namespace zib
