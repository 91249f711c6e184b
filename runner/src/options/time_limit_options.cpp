// Limits are whole seconds; the largest is kept small enough that no deadline overflows.
#include "options/time_limit_options.h"

#include <cstdint>
#include <limits>
#include <variant>

#include "base/number_parse.h"
#include "options/argument_reader.h"
#include "options/option_or_setting.h"

namespace runner {
namespace {

// The least --time-limit, so "0" and "0.000" are refused with "must be at least 0.001 s". The
// grace period has a least of 0 instead.
constexpr std::chrono::milliseconds kLeastLimit(1);

}  // namespace

// Fills `why_not` only when the result is empty; on success it keeps whatever it held before, so a
// caller looks at the result first.
std::optional<std::chrono::seconds> parse_seconds(std::string_view text, unsigned least,
                                                  std::string& why_not) {
    const auto parsed = parse_unsigned(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        why_not = error->description;
        return std::nullopt;
    }
    const std::uint64_t value = std::get<std::uint64_t>(parsed);
    // Compared as 64 bits, before the value becomes a duration: 4294967295 is the last count
    // accepted and 4294967296 gets the "too large" text.
    if (value > std::numeric_limits<std::uint32_t>::max()) {
        why_not = kNumberTooLargeText;
        return std::nullopt;
    }
    if (value < least) {
        why_not = "must be at least " + std::to_string(least);
        return std::nullopt;
    }
    return std::chrono::seconds(value);
}

// Works on the two sides of the point as integers, never as a floating-point number, so no
// rounding creeps in: "1.5" becomes 1 * 1000 + 500 = 1500 ms.
std::optional<std::chrono::milliseconds> parse_decimal_seconds(std::string_view text,
                                                               std::chrono::milliseconds least,
                                                               std::string& why_not) {
    // Without a point this is npos; substr(0, npos) then takes the whole text and the fraction
    // stays empty, so "2" and "2." both mean 2000 ms.
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    // Digits only after the point: a sign, a second point or an exponent there is garbage, and a
    // fraction finer than the millisecond the run counts in would be dropped without a word.
    if (fraction.find_first_not_of("0123456789") != std::string_view::npos) {
        why_not = kInvalidDigitText;
        return std::nullopt;
    }
    // Zeros after the third digit lose nothing and are accepted: "1.5000" is 1500 ms, while
    // "1.0005" is refused.
    if (fraction.size() > 3 && fraction.find_first_not_of('0', 3) != std::string_view::npos) {
        why_not = "finer than a millisecond";
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    // ".5" has no whole part; "+.5" and "." are refused by parse_unsigned or below.
    if (!whole.empty() || fraction.empty()) {
        const auto parsed = parse_unsigned(whole);
        if (const auto* error = std::get_if<NumberError>(&parsed)) {
            why_not = error->description;
            return std::nullopt;
        }
        seconds = std::get<std::uint64_t>(parsed);
    }
    // Must come before the multiplication by 1000 below: with at most 4294967295 seconds the total
    // stays under 2^43 ms, far from overflowing.
    if (seconds > std::numeric_limits<std::uint32_t>::max()) {
        why_not = kNumberTooLargeText;
        return std::nullopt;
    }
    std::uint64_t thousandths = 0;
    // Always takes three steps, counting missing digits as zeros, so that the place of each digit
    // is kept: "5" gives 5, 50, 500 and "05" gives 0, 5, 50.
    for (std::size_t i = 0; i < 3; ++i) {
        thousandths = thousandths * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
    }
    const std::chrono::milliseconds value(seconds * 1000 + thousandths);
    if (value < least) {
        why_not = "must be at least " + seconds_text(least);
        return std::nullopt;
    }
    return value;
}

// Expects a duration of zero or more, since the count is read as unsigned.
std::string seconds_text(std::chrono::milliseconds duration) {
    const auto count = static_cast<std::uint64_t>(duration.count());
    std::string text = std::to_string(count / 1000);
    if (const std::uint64_t thousandths = count % 1000; thousandths != 0) {
        // Adding 1000 keeps the leading zeros that to_string would drop: 50 ms gives "1050", then
        // "050", and without its trailing zero "05", so the text is "0.05 s". The remainder is not
        // 0 here, so a digit is always left.
        std::string decimals = std::to_string(1000 + thousandths).substr(1);
        decimals.erase(decimals.find_last_not_of('0') + 1);
        text += "." + decimals;
    }
    return text + " s";
}

// The limit is read before the grace period, so when both are malformed the limit is the one
// reported. A value that is not given leaves its member of `options` as the caller set it.
void read_test_time_limit_options(const ReadArguments& read, const Environment& environment,
                                  TestTimeLimitOptions& options) {
    std::string why_not;
    if (const std::optional<GivenValue> given =
            option_else_setting(read, "time-limit", environment, kTimeLimitSetting)) {
        options.limit = parse_decimal_seconds(given->text, kLeastLimit, why_not);
        if (!options.limit) {
            // The message names the place the user has to correct: the option when it was given on
            // the command line, else the setting together with its text.
            throw SettingError{
                given->on_command_line
                    ? "argument for --time-limit must be a number of seconds (error: " + why_not +
                          ")"
                    : std::string(kTimeLimitSetting) + " is `" + given->text +
                          "`, should be a number of seconds (" + why_not + ")"};
        }
    }
    // The grace period is read from its setting alone, and also when no limit was given, so a
    // malformed value stops the run either way.
    if (const std::optional<std::string> text = environment(kTimeLimitGraceSetting)) {
        const std::optional<std::chrono::milliseconds> grace =
            parse_decimal_seconds(*text, std::chrono::milliseconds(0), why_not);
        if (!grace) {
            throw SettingError{std::string(kTimeLimitGraceSetting) + " is `" + *text +
                               "`, should be a number of seconds (" + why_not + ")"};
        }
        options.grace = *grace;
    }
}

}  // namespace runner
