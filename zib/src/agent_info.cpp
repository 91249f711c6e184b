// Reading the session id out of info.json.
#include "agent_info.h"

#include <nlohmann/json.hpp>

namespace zib {

std::optional<std::string> agent_info_session(std::string_view text) {
    const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object()) {
        return std::nullopt;
    }
    const auto session = document.find("session_id");
    if (session == document.end() || !session->is_string()) {
        return std::nullopt;
    }
    auto id = session->get<std::string>();
    if (id.empty()) {
        return std::nullopt;
    }
    return id;
}

}  // namespace zib
