// The files are written byte for byte, without a trailing newline, as the assistant and the
// tool's installer leave them.
#include "sandbox_home.h"

#include <algorithm>

#include "file_ops.h"
#include "hook_driver.h"
#include "suite_settings.h"

namespace hook_chain {

std::string settings_text(std::string_view tool_path) {
    std::string path(tool_path);
    std::replace(path.begin(), path.end(), '\\', '/');
    // The path goes in as plain text, not JSON-escaped, as the settings file carries it.
    return R"({"env":{"ZIB":")" + path + R"(","LIVE":")" + path + R"( live"},"hooks":{}})";
}

TempDir setup_home() {
    TempDir home = TempDir::create();
    const std::filesystem::path& root = home.path();
    create_dirs(root / ".claude");
    write_file(root / ".claude" / "settings.json", settings_text(zib_bin().string()));
    write_file(root / ".claude" / "LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})");
    create_dirs(root / ".qel");
    write_file(root / ".qel" / "last-seen-version.json", R"({"version":"1.10.14"})");
    // Only now: a home whose own set-up failed is removed, as before.
    if (std::optional<std::filesystem::path> keep_dir = suite_settings().keep_homes) {
        home.keep_on_failure_in(*keep_dir);
    }
    return home;
}

}  // namespace hook_chain
