// Reading session_id and hook_event_name out of the hook JSON.
#include "hook_input.h"

#include <array>

#include "failure.h"
#include "json_scan.h"

namespace zib {

namespace {

bool is_blank(std::string_view text) {
    // Empty text has no non-blank character either, so it counts as blank too.
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::optional<std::string> string_member(JsonField& field) {
    // An explicit JSON null is treated like a missing member, not as a wrong type.
    if (field.kind == JsonKind::absent || field.kind == JsonKind::null) {
        return std::nullopt;
    }
    if (field.kind != JsonKind::string) {
        throw_failure("hook input: " + std::string(field.name) + " is not a string");
    }
    // Moves the text out of the field, so each field can be taken only once.
    return std::move(field.value);
}

}  // namespace

HookInput parse_hook_input(std::string_view text) {
    HookInput input;
    if (is_blank(text)) {
        return input;
    }
    // The order matters: the results are read back below by index.
    std::array<JsonField, 2> fields{JsonField("session_id"), JsonField("hook_event_name")};
    const JsonScan scan = scan_json_object(text, fields);
    if (!scan.valid) {
        throw_failure("hook input is not valid JSON: " + scan.error);
    }
    if (!scan.is_object) {
        throw_failure("hook input is not a JSON object");
    }
    input.session_id = string_member(fields[0]);
    // An empty id becomes no id, which lets open_hook_session fall back to ZIB_SESSION_ID; an
    // empty event name is kept as it is.
    if (input.session_id && input.session_id->empty()) {
        input.session_id.reset();
    }
    input.hook_event_name = string_member(fields[1]);
    return input;
}

}  // namespace zib
