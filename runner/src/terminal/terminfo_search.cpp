// The search for a terminal's compiled entry, and the reasons a candidate is passed over.
#include "terminal/terminfo_search.h"

#include <system_error>

namespace runner {

namespace {

// Turns a terminal name into a decoded entry by trying directories in order of precedence and, in
// each, two possible file locations. The name is checked before any path is built from it. The
// first file that decodes ends the search; absent directories, absent files and entries refused
// with TerminfoError only move it on to the next candidate.
constexpr std::string_view kSharedDirectory = "/usr/share/terminfo";
constexpr std::string_view kSystemDirectories[] = {
    "/etc/terminfo",
    "/lib/terminfo",
    kSharedDirectory,
    "/boot/system/data/terminfo",
};

bool directory_exists(const std::filesystem::path& path) {
    // With an error_code, a path that cannot be examined counts as absent instead of throwing out
    // of the search.
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::vector<std::filesystem::path> terminfo_directories(const Environment& environment) {
    std::vector<std::filesystem::path> directories;
    if (auto terminfo = environment("TERMINFO")) {
        directories.emplace_back(*terminfo);
    }
    if (auto list = environment("TERMINFO_DIRS")) {
        std::string_view rest = *list;
        while (true) {
            std::size_t colon = rest.find(':');
            std::string_view part = rest.substr(0, colon);
            // An empty part stands for the shared directory: "/a::/b" gives /a,
            // /usr/share/terminfo, /b.
            directories.emplace_back(part.empty() ? kSharedDirectory : part);
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
        // A list that is set replaces the home and system directories; TERMINFO still comes before
        // it.
        return directories;
    }
    if (auto home = environment("HOME"); home && !home->empty()) {
        directories.push_back(std::filesystem::path(*home) / ".terminfo");
    }
    for (std::string_view directory : kSystemDirectories) {
        directories.emplace_back(directory);
    }
    return directories;
}

// The name must be a single path component: a slash or ".." could lead out of the directory it is
// joined to, and a NUL would cut the path short in a system call.
bool is_safe_terminal_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::vector<std::filesystem::path> terminfo_entry_paths(const std::filesystem::path& directory,
                                                        std::string_view name) {
    static constexpr char kHexDigits[] = "0123456789abcdef";
    if (name.empty()) {
        return {};
    }
    // Unsigned, so that a byte above 0x7f cannot give a negative index below; "xterm" yields
    // x/xterm and 78/xterm.
    auto first = static_cast<unsigned char>(name.front());
    std::string letter(1, static_cast<char>(first));
    std::string hex{kHexDigits[first >> 4], kHexDigits[first & 0xf]};
    return {directory / letter / name, directory / hex / name};
}

std::optional<TerminfoEntry> find_terminfo_entry(std::string_view name,
                                                 const Environment& environment) {
    if (!is_safe_terminal_name(name)) {
        return std::nullopt;
    }
    for (const auto& directory : terminfo_directories(environment)) {
        // A TERMINFO set to nothing arrives here as an empty path.
        if (directory.empty() || !directory_exists(directory)) {
            continue;
        }
        for (const auto& path : terminfo_entry_paths(directory, name)) {
            std::error_code error;
            if (!std::filesystem::exists(path, error)) {
                continue;
            }
            try {
                return read_terminfo_entry(path);
            } catch (const TerminfoError&) {
                // A broken entry must not cost the user the run; a later one may well be sound.
            }
        }
    }
    return std::nullopt;
}

}  // namespace runner
