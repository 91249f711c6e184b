// Trimming white space off both ends of a text, as the help and the junit class names need it.
#pragma once

#include <string_view>

namespace runner {

// The text without leading and trailing ASCII white space (space, tab, line feed, carriage
// return, form feed, vertical tab).
inline std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace runner
