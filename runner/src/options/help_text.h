// The help output: usage line, the option table and the explanation of filters, threads, order,
// capture and the fields a test table uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace runner {

// Longest row of a refilled help text, in bytes.
inline constexpr std::size_t kHelpRowWidth = 54;

// `program` is the executable's name as given on the command line.
std::string help_text(std::string_view program);

// Splits each line of `text` into words and refills them into rows of at most `width` bytes; a
// word longer than that stands alone on its row, and empty lines vanish.
std::vector<std::string> refill(std::string_view text, std::size_t width);

}  // namespace runner
