// Reading a decimal unsigned number from an option value or a setting. The accepted form is an
// optional leading "+" followed by at least one ASCII digit, nothing else; each way a text can
// fall short has one fixed description, which the option errors quote.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

namespace runner {

inline constexpr std::string_view kEmptyNumberText = "cannot parse integer from empty string";
inline constexpr std::string_view kInvalidDigitText = "invalid digit found in string";
inline constexpr std::string_view kNumberTooLargeText = "number too large to fit in target type";

struct NumberError {
    std::string_view description;  // one of the three texts above
};

// The value, or why `text` is not a number that fits in 64 bits.
std::variant<std::uint64_t, NumberError> parse_unsigned(std::string_view text);

}  // namespace runner
