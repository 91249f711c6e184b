// Finding the compiled terminfo entry of a terminal type. The directories come from TERMINFO,
// TERMINFO_DIRS and the user's home, then the system's usual places; a directory is used only if
// it exists. A terminal name that could reach outside those directories (one containing '/', or
// "." or "..") is never looked up.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "base/environment.h"
#include "terminal/terminfo_entry.h"

namespace runner {

// The directories to search, in order, before checking which exist: $TERMINFO when set; then each
// entry of $TERMINFO_DIRS (an empty entry standing for /usr/share/terminfo) when that is set, and
// otherwise $HOME/.terminfo (when HOME is set) and the system directories.
std::vector<std::filesystem::path> terminfo_directories(const Environment& environment);

// Whether `name` may be used as a file name inside a terminfo directory.
bool is_safe_terminal_name(std::string_view name);

// Where the entry for `name` may lie in `directory`: under the name's first byte, then under that
// byte in two lower-case hexadecimal digits ("x/xterm", then "78/xterm").
std::vector<std::filesystem::path> terminfo_entry_paths(const std::filesystem::path& directory,
                                                        std::string_view name);

// The entry for `name` at the first place, in the order above, where a file of that name exists;
// nullopt when there is none, or when the file found cannot be read or decoded (the search does
// not go on past it: the caller falls back as for a terminal without an entry).
std::optional<TerminfoEntry> find_terminfo_entry(std::string_view name,
                                                 const Environment& environment);

}  // namespace runner
