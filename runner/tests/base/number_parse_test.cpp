// Reading unsigned numbers: an optional plus and digits only, with the error of each wrong form.
#include "base/number_parse.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <variant>

namespace runner {
namespace {

// Runs a table of texts through parse_unsigned(), whose result holds either a 64-bit number or a
// NumberError. The alternative held by a row's expected value decides which of the two the result
// must hold, and then the number or the error's description is compared.
TEST(NumberParse, AcceptsAnOptionalPlusAndDigitsOnly) {
    struct Case {
        std::string_view text;
        std::variant<std::uint64_t, std::string_view> expected;
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits; one more must give the
    // too-large error, not wrap to 0.
    const Case cases[] = {
        {"0", 0u},
        {"+0", 0u},
        {"0042", 42u},
        {"18446744073709551615", 18446744073709551615ULL},
        {"+18446744073709551615", 18446744073709551615ULL},
        {"", kEmptyNumberText},
        {"+", kInvalidDigitText},
        {"++1", kInvalidDigitText},
        {"-0", kInvalidDigitText},
        {" 1", kInvalidDigitText},
        {"1 ", kInvalidDigitText},
        {"1e3", kInvalidDigitText},
        {"0x10", kInvalidDigitText},
        {"18446744073709551616", kNumberTooLargeText},
        {"99999999999999999999999", kNumberTooLargeText},
    };
    for (const Case& c : cases) {
        const auto parsed = parse_unsigned(c.text);
        if (const auto* value = std::get_if<std::uint64_t>(&c.expected)) {
            // A wrong alternative ends the test here, because std::get below would throw on it.
            ASSERT_TRUE(std::holds_alternative<std::uint64_t>(parsed)) << c.text;
            EXPECT_EQ(std::get<std::uint64_t>(parsed), *value) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<NumberError>(parsed)) << c.text;
            EXPECT_EQ(std::get<NumberError>(parsed).description,
                      std::get<std::string_view>(c.expected))
                << c.text;
        }
    }
}

}  // namespace
}  // namespace runner
