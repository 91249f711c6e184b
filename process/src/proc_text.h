// The texts that /proc shows for a process, read into plain values: its stat line, the target of
// one of its descriptor links, its syscall line and the flags of one of its descriptors. Parsing
// is kept apart from reading, so that each text's quirks are tested on fixed samples.
#pragma once

#include <sys/types.h>

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace process {

// The next word of `text` (apart by spaces, tabs or a line's end), taken off its front.
std::string_view next_word(std::string_view& text);

// Reads all of `word` as a number in `base`; false for an empty word, trailing characters or a
// value out of range.
template <typename Number>
bool read_number(std::string_view word, Number& value, int base = 10) {
    if (word.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return error == std::errc() && end == word.data() + word.size();
}

// The fields of /proc/<pid>/stat that a description of a process needs.
struct StatFields {
    std::string name;  // the command name, without its parentheses
    char state = '?';
    pid_t parent = 0;
    pid_t session = 0;
    std::uint64_t start_ticks = 0;  // since boot, in clock ticks
};
// The name is in parentheses and may itself hold spaces and parentheses, so the fields are
// counted from its last ")". Nothing for a text that is cut short.
std::optional<StatFields> parse_stat(std::string_view text);

// "running", "sleeping", "disk wait", "stopped", "zombie", ... for a state letter.
std::string state_words(char state);

// Any text taken from /proc (a name, a command line, a path, a wait channel) as it may be shown
// in a report: whatever a process chose for it cannot move the cursor, colour the terminal, end
// the line or turn the text around. Control characters (C0, DEL and C1) and the bidirectional
// overrides and isolates (U+202A to U+202E, U+2066 to U+2069) become escapes (`\x1b`, `\u202e`),
// and so does each byte that is not part of valid UTF-8 (`\xff`); the rest is kept as it is.
std::string visible_text(std::string_view text);

// /proc/<pid>/cmdline as one line: arguments apart by spaces, made visible as visible_text does,
// cut after `limit` bytes (never inside a character) with "..." in place of the rest.
std::string command_line_text(std::string_view cmdline, std::size_t limit);

// Where a descriptor leads, from its /proc/<pid>/fd link.
struct FdTarget {
    enum class Kind { path, pipe, other };
    Kind kind = Kind::other;
    std::string path;         // for a path: the file's absolute path
    std::uint64_t inode = 0;  // for a pipe: its inode, the same at both ends
};
FdTarget parse_fd_link(std::string_view link);

// The first two fields of /proc/<pid>/syscall for a process blocked in a call: the call's number
// and its first argument. Nothing for a running process ("running"), one not in a call ("-1 ...")
// or a text that is not such a line.
struct SyscallLine {
    long number = 0;
    std::uint64_t first_argument = 0;
};
std::optional<SyscallLine> parse_syscall(std::string_view text);

// The open flags (octal "flags:" line) of /proc/<pid>/fdinfo/<fd>.
std::optional<int> parse_fdinfo_flags(std::string_view text);

}  // namespace process
