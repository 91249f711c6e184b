// Numbers without exponents: the shortest decimal that reads back to the same double, and
// durations in seconds.
#include "report/decimal_text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace runner {
namespace {

using namespace std::chrono_literals;

TEST(ShortestDecimal, PlainDecimalWithTheFewestDigits) {
    const struct {
        double value;
        const char* expected;
    } cases[] = {
        {0.0, "0"},
        {1.0, "1"},
        {120.0, "120"},
        {0.1, "0.1"},
        {1.5, "1.5"},
        {0.0005, "0.0005"},
        {0.1 + 0.2, "0.30000000000000004"},
        {2.345678901, "2.345678901"},
        {1e-9, "0.000000001"},
        {1e-7, "0.0000001"},
        {1.25e-10, "0.000000000125"},
        {1e21, "1000000000000000000000"},
        {123456789.125, "123456789.125"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shortest_decimal(c.value), c.expected);
    }
}

TEST(ShortestDecimal, ReadsBackToTheSameDoubleAndNeverUsesAnExponent) {
    std::mt19937_64 random(20261217);
    std::vector<double> values = {5e-324, 1.7976931348623157e308, 1e-300, 1e300};
    for (int i = 0; i < 2000; ++i) {
        // Times from nanoseconds to hours, and arbitrary bit patterns.
        values.push_back(std::ldexp(std::generate_canonical<double, 64>(random), -30 + i % 45));
        double value;
        const std::uint64_t bits = random() & ~(std::uint64_t{1} << 63);
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value)) {
            values.push_back(value);
        }
    }
    for (const double value : values) {
        const std::string text = shortest_decimal(value);
        ASSERT_EQ(text.find_first_not_of("0123456789."), std::string::npos) << text;
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        // Shortest: no trailing zero after the point, and no redundant point.
        if (text.find('.') != std::string::npos) {
            ASSERT_NE(text.back(), '0') << text;
            ASSERT_NE(text.back(), '.') << text;
        }
    }
}

TEST(ToSeconds, TheNearestDoubleToTheExactSeconds) {
    EXPECT_EQ(to_seconds(0ns), 0.0);
    EXPECT_EQ(shortest_decimal(to_seconds(1ns)), "0.000000001");
    EXPECT_EQ(shortest_decimal(to_seconds(1500ms)), "1.5");
    EXPECT_EQ(shortest_decimal(to_seconds(2345678901ns)), "2.345678901");
    EXPECT_EQ(shortest_decimal(to_seconds(3600s + 1ms)), "3600.001");
    // Whole seconds plus the fraction would round twice and give 1.5000000070000001.
    EXPECT_EQ(shortest_decimal(to_seconds(1500000007ns)), "1.500000007");
}

}  // namespace
}  // namespace runner
