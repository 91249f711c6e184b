// A count of retries is any unsigned number that fits; 0 turns retries off.
#include "options/retries_options.h"

#include <limits>
#include <variant>

#include "base/number_parse.h"
#include "options/argument_reader.h"
#include "options/option_or_setting.h"

namespace runner {
namespace {

// The count, or the reason it is not one that fits.
std::variant<unsigned, std::string_view> parse_count(std::string_view text) {
    const auto parsed = parse_unsigned(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        return error->description;
    }
    const std::uint64_t value = std::get<std::uint64_t>(parsed);
    // Checked before the cast, which would otherwise wrap silently: with a 32-bit unsigned,
    // 4294967296 would become 0 and turn retries off, while 4294967295 is still accepted.
    if (value > std::numeric_limits<unsigned>::max()) {
        return kNumberTooLargeText;
    }
    return static_cast<unsigned>(value);
}

}  // namespace

// The retry count is read first, so when both values are bad only its error is reported. The count
// is stored before `--flaky-result` is checked, so a throw from there leaves `options` partly
// updated.
void read_retry_options(const ReadArguments& read, const Environment& environment,
                        RetryOptions& options) {
    if (const std::optional<GivenValue> given =
            option_else_setting(read, "retries", environment, kRetriesSetting)) {
        const auto count = parse_count(given->text);
        if (const auto* error = std::get_if<std::string_view>(&count)) {
            throw SettingError{
                given->on_command_line
                    ? "argument for --retries must be a number (error: " + std::string(*error) + ")"
                    : std::string(kRetriesSetting) + " is `" + given->text +
                          "`, should be a number"};
        }
        options.retries = std::get<unsigned>(count);
    }
    // This knob has no setting, so the environment is not asked. When the option is absent the
    // field keeps its value, and the two accepted words must match exactly, including case.
    if (const std::string* text = read.value("flaky-result")) {
        if (*text == "pass") {
            options.flaky_result = FlakyResult::pass;
        } else if (*text == "fail") {
            options.flaky_result = FlakyResult::fail;
        } else {
            throw SettingError{"argument for --flaky-result must be pass or fail (was " + *text +
                               ")"};
        }
    }
}

}  // namespace runner
