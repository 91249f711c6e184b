// A repeat is a count above 0 or "until-failure"; 0 gets words of its own on the command line.
#include "options/repeat_options.h"

#include <variant>

#include "base/number_parse.h"
#include "options/argument_reader.h"
#include "options/option_or_setting.h"

namespace runner {
namespace {

// Doubles as a marker: parse_repeat returns it in place of a parse error's description, and
// read_repeat_options compares against it to choose the message for 0. No description may
// therefore read "0".
constexpr std::string_view kZeroText = "0";

// The options, or the reason the text is not a repeat count.
std::variant<RepeatOptions, std::string_view> parse_repeat(std::string_view text) {
    if (text == kUntilFailure) {
        return RepeatOptions{1, true};
    }
    const auto parsed = parse_unsigned(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        // The view outlives `parsed`, so the description has to refer to text that is not stored
        // in `parsed` itself.
        return error->description;
    }
    const std::uint64_t count = std::get<std::uint64_t>(parsed);
    if (count == 0) {
        return kZeroText;
    }
    return RepeatOptions{count, false};
}

}  // namespace

void read_repeat_options(const ReadArguments& read, const Environment& environment,
                         RepeatOptions& options) {
    const std::optional<GivenValue> given =
        option_else_setting(read, "repeat", environment, kRepeatSetting);
    // With neither source given, `options` keeps what the caller put there, by default one
    // iteration.
    if (!given) {
        return;
    }
    auto parsed = parse_repeat(given->text);
    if (const auto* error = std::get_if<std::string_view>(&parsed)) {
        // The setting has one message for every bad value, 0 included, so this test precedes the
        // one for zero.
        if (!given->on_command_line) {
            throw SettingError{std::string(kRepeatSetting) + " is `" + given->text +
                               "`, should be a number > 0 or until-failure"};
        }
        if (*error == kZeroText) {
            throw SettingError{"argument for --repeat must not be 0"};
        }
        throw SettingError{"argument for --repeat must be a number > 0 or until-failure (error: " +
                           std::string(*error) + ")"};
    }
    // Reached only with a valid value, so a throw leaves `options` unchanged.
    options = std::get<RepeatOptions>(parsed);
}

}  // namespace runner
