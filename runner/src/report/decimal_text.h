// Numbers as the machine-read reports write them: a double in the shortest plain decimal form
// that reads back to the same value, never with an exponent, and durations as such a number of
// seconds.
#pragma once

#include <chrono>
#include <string>

namespace runner {

// "0.0123", "1", "0", "120.5": the fewest digits that parse back to exactly `value`. Not for
// NaN or infinities, which no report produces.
std::string shortest_decimal(double value);

// The duration in seconds, as the double nearest to it.
double to_seconds(std::chrono::nanoseconds time);

}  // namespace runner
