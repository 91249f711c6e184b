// The shortest round-trip form comes from std::to_chars; asking for the fixed format keeps it
// free of exponents, so every JSON and XML consumer reads it as a plain number.
#include "decimal_text.h"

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
    // Whole seconds and the fraction are converted apart, so that long durations keep their
    // nanoseconds as well as a double can.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time);
    const auto fraction = time - seconds;
    return static_cast<double>(seconds.count()) + static_cast<double>(fraction.count()) / 1e9;
}

}  // namespace runner
