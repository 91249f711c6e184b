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

// The hook output line, built a message at a time so that its size is known as it grows: a
// hook-check hands over at most a given number of bytes, the whole line counted, and leaves
// the rest for the next one. The first message always goes, however large, so the queue moves.
class HookOutput {
  public:
    HookOutput(std::string_view event_name, std::size_t limit);

    // Adds message if the line stays within the limit (or it is the first). Once a message is
    // refused, every later one is too: messages go out in order, none skips ahead.
    bool add(const Message& message);
    // A message was refused: something is left for the next hook-check.
    bool full() const { return full_; }
    std::size_t count() const { return count_; }
    // The whole line, ending in a line feed.
    std::string line() const;

  private:
    std::string head_;  // everything up to the first message, and the messages added so far
    std::string tail_;
    std::size_t limit_;
    std::size_t count_ = 0;
    bool full_ = false;
};

// The whole hook output line, ending in a line feed. Bytes that are not valid UTF-8 (possible
// only in inbox files, which zib did not write) are replaced, never passed through.
std::string format_hook_output(std::string_view event_name, const std::vector<Message>& messages);

}  // namespace zib
