// Decimal parsing with an exact error for each kind of bad input. std::from_chars is not used
// because it rejects a leading "+" and does not tell an empty text from a bad digit.
#include "base/number_parse.h"

#include <limits>

namespace runner {

std::variant<std::uint64_t, NumberError> parse_unsigned(std::string_view text) {
    if (text.empty()) {
        return NumberError{kEmptyNumberText};
    }
    std::string_view digits = text;
    if (digits.front() == '+') {
        digits.remove_prefix(1);
        // A lone "+" has a sign and no digits: that is a bad digit, not an empty text.
        if (digits.empty()) {
            return NumberError{kInvalidDigitText};
        }
    }
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    // Read left to right and stop at the first problem, whichever it is.
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return NumberError{kInvalidDigitText};
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (kMax - digit) / 10) {
            return NumberError{kNumberTooLargeText};
        }
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace runner
