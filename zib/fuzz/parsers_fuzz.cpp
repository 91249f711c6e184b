// A fuzz target over everything zib parses from files and input it does not control: the hook
// JSON, info.json, the session cache and inbox message files, and the formatting of whatever
// they hold into hook output. The first byte of each input picks the parser; beyond not
// crashing, each parser must keep its promises (round trips, output that parses back).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "agent_info.h"
#include "failure.h"
#include "hook_input.h"
#include "hook_output.h"
#include "inbox_text.h"
#include "names.h"
#include "session_cache_text.h"
#include "utf8.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void fuzz_hook_input(std::string_view text) {
    try {
        const auto input = zib::parse_hook_input(text);
        require(!input.session_id || !input.session_id->empty());
    } catch (const zib::Failure& failure) {
        require(failure.status() == zib::kExitFailure);
    }
}

void fuzz_agent_info(std::string_view text) {
    const auto session = zib::agent_info_session(text);
    require(!session || !session->empty());
}

void fuzz_session_cache(std::string_view text) {
    const auto entries = zib::parse_session_cache(text);
    // Everything read back is written again unchanged, and found again.
    const std::string formatted = zib::format_session_cache(entries);
    require(zib::parse_session_cache(formatted) == entries);
    for (const auto& entry : entries) {
        require(zib::is_valid_name(entry.agent));
        require(zib::find_cached_agent(formatted, entry.session_id).has_value());
    }
}

void fuzz_inbox(std::string_view text) {
    const auto newline = text.find('\n');
    const std::string_view name = text.substr(0, newline);
    if (const auto parsed = zib::parse_inbox_name(name)) {
        require(!parsed->stamp.empty() && !parsed->number.empty());
        require(!zib::inbox_order_less(*parsed, *parsed));
    }
    const std::string_view content =
        newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
    const auto message = zib::parse_inbox_content(content);
    if (!message.sender.empty()) {
        const std::string rebuilt = "__REPLY_TO__:" + message.sender +
                                    (content.find('\n') != std::string_view::npos ? "\n" : "") +
                                    message.body;
        require(rebuilt == content);
    }
}

void fuzz_hook_output(std::string_view text) {
    const auto split = text.find('\n');
    zib::Message message{
        std::string(text.substr(0, split)),
        split == std::string_view::npos ? "" : std::string(text.substr(split + 1))};
    const std::string output = zib::format_hook_output("UserPromptSubmit", {message, message});
    const auto document = nlohmann::json::parse(output, nullptr, false);
    require(document.is_object());
    const std::string context =
        document["hookSpecificOutput"]["additionalContext"].get<std::string>();
    // The wrapper is closed exactly once, at its end: no body or sender breaks out of it.
    const std::string close = "</zib_messages>";
    require(context.ends_with(close));
    require(context.find(close) == context.size() - close.size());
    require(zib::is_valid_utf8(context));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
        case 0:
            fuzz_hook_input(text);
            break;
        case 1:
            fuzz_agent_info(text);
            break;
        case 2:
            fuzz_session_cache(text);
            break;
        case 3:
            fuzz_inbox(text);
            break;
        case 4:
            fuzz_hook_output(text);
            break;
    }
    return 0;
}
