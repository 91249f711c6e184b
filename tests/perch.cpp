// info.json is built with an insertion-ordered JSON object, so the member order is the order of
// the code below, and serialised compactly with UTF-8 left as it is.
#include "perch.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "file_ops.h"
#include "runner/assertions.h"

namespace hook_chain {

std::string perch_info_json(std::string_view agent, std::string_view session_id) {
    nlohmann::ordered_json info;
    info["zib_id"] = agent;
    info["started"] = "12:00:00 PDT";
    info["mode"] = "listen";
    // The agent is this test process, which is alive for as long as the tool may look.
    info["pid"] = static_cast<unsigned long>(getpid());
    info["session_id"] = session_id;
    info["state"] = "listener";
    try {
        return info.dump();
    } catch (const nlohmann::json::exception& error) {
        runner::fail(std::string("failed to serialise info.json: ") + error.what());
    }
}

std::filesystem::path create_perch(const std::filesystem::path& home, std::string_view agent,
                                   std::string_view session_id) {
    std::filesystem::path perch = home / ".qel" / "zibery" / agent;
    create_dirs(perch / "inbox");
    write_file(perch / "info.json", perch_info_json(agent, session_id));
    write_file(perch / "ready", "");
    return perch;
}

void write_inbox_message(const std::filesystem::path& perch, std::string_view file_name,
                         std::string_view content) {
    const std::filesystem::path inbox = perch / "inbox";
    const std::filesystem::path final_path = inbox / file_name;
    std::filesystem::path temporary = final_path;
    temporary += ".tmp";
    write_file(temporary, content);
    std::error_code error;
    std::filesystem::rename(temporary, final_path, error);
    if (error) {
        runner::fail("failed to rename " + temporary.string() + " to " + final_path.string() +
                     ": " + error.message());
    }
}

}  // namespace hook_chain
