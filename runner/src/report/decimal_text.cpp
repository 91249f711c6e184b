// The shortest round-trip form comes from std::to_chars; asking for the fixed format keeps it
// free of exponents, so every JSON and XML consumer reads it as a plain number.
#include "report/decimal_text.h"

#include <charconv>
#include <system_error>

namespace runner {

std::string shortest_decimal(double value) {
    // The longest fixed form of a finite double is about 330 characters (1.8e308 written out
    // in full, or 5e-324 with its leading zeros).
    char buffer[400];
    auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) {
        return "0";
    }
    return std::string(buffer, end);
}

double to_seconds(std::chrono::nanoseconds time) {
    // One division rounds once: any duration up to 2^53 ns (over 100 days) is a whole number of
    // nanoseconds that a double holds exactly, so the result is the double nearest to the true
    // number of seconds and prints as that number ("1.500000007"). Adding whole seconds and the
    // fraction would round twice.
    return static_cast<double>(time.count()) / 1e9;
}

}  // namespace runner
