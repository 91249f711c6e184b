// A compiled terminfo entry: the file that the terminfo compiler writes for one terminal type, in
// either of its two layouts (16-bit numbers, magic 0432, or 32-bit numbers, magic 01036), with the
// table of user-defined capabilities that may follow. The reader trusts nothing in the file: every
// count, size and offset is checked against the bytes actually there, and an entry that does not
// hold together is refused as a whole with a TerminfoError, never read past its end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace runner {

class TerminfoError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Positions of the capabilities the runner uses in the standard tables; every compiled entry keeps
// its booleans, numbers and strings in this one fixed order.
namespace terminfo_capability {
inline constexpr std::size_t kColors = 13;          // number "colors"
inline constexpr std::size_t kExitAttributes = 39;  // string "sgr0"
inline constexpr std::size_t kSetAttributes = 131;  // string "sgr"
inline constexpr std::size_t kOriginalPair = 297;   // string "op"
inline constexpr std::size_t kSetForeground = 359;  // string "setaf"
inline constexpr std::size_t kSetBackground = 360;  // string "setab"
}  // namespace terminfo_capability

// Entries are a few KiB; anything larger than this is not a terminfo entry.
inline constexpr std::size_t kMaxTerminfoFileSize = 1024 * 1024;

struct TerminfoEntry {
    // The names line: the terminal's names and its description, separated by '|'.
    std::string names;
    std::vector<bool> booleans;
    // Absent and cancelled numbers are kept as -1 and -2.
    std::vector<std::int32_t> numbers;
    std::vector<std::optional<std::string>> strings;
    // User-defined capabilities by name; absent or cancelled ones are left out.
    std::map<std::string, bool, std::less<>> extended_booleans;
    std::map<std::string, std::int32_t, std::less<>> extended_numbers;
    std::map<std::string, std::string, std::less<>> extended_strings;

    // The number at a standard position, when the entry gives one.
    std::optional<std::int32_t> number(std::size_t index) const;
    // The string at a standard position, when the entry gives one.
    const std::string* string(std::size_t index) const;
};

// Decodes a compiled entry held in memory. Throws TerminfoError saying what is wrong.
TerminfoEntry parse_terminfo_entry(std::string_view bytes);

// Reads and decodes the regular file at `path` (at most kMaxTerminfoFileSize bytes). Throws
// TerminfoError naming the path and the cause.
TerminfoEntry read_terminfo_entry(const std::filesystem::path& path);

}  // namespace runner
