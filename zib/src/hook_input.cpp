// Reading session_id and hook_event_name out of the hook JSON.
#include "hook_input.h"

#include <nlohmann/json.hpp>

#include "failure.h"
#include "json_error.h"

namespace zib {

namespace {

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
    const auto member = object.find(name);
    if (member == object.end() || member->is_null()) {
        return std::nullopt;
    }
    if (!member->is_string()) {
        throw_failure(std::string("hook input: ") + name + " is not a string");
    }
    return member->get<std::string>();
}

}  // namespace

HookInput parse_hook_input(std::string_view text) {
    HookInput input;
    if (is_blank(text)) {
        return input;
    }
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& error) {
        // Syntax errors, and numbers too large for any type (an out_of_range error).
        throw_failure("hook input is not valid JSON: " + json_error_text(error.what()));
    }
    if (!document.is_object()) {
        throw_failure("hook input is not a JSON object");
    }
    input.session_id = string_member(document, "session_id");
    if (input.session_id && input.session_id->empty()) {
        input.session_id.reset();
    }
    input.hook_event_name = string_member(document, "hook_event_name");
    return input;
}

}  // namespace zib
