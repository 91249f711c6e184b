// Reading the session id out of info.json.
#include "agent_info.h"

#include "json_scan.h"

namespace zib {

std::optional<std::string> agent_info_session(std::string_view text) {
    JsonField session("session_id");
    const JsonScan scan = scan_json_object(text, std::span<JsonField>(&session, 1));
    if (!scan.valid || !scan.is_object || session.kind != JsonKind::string ||
        session.value.empty()) {
        return std::nullopt;
    }
    return std::move(session.value);
}

}  // namespace zib
