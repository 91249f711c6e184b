// See repeat_options.h.
#include "options/repeat_options.h"

#include <variant>

#include "options/argument_reader.h"
#include "base/number_parse.h"

namespace runner {
namespace {

constexpr std::string_view kZeroText = "0";

// The options, or the reason the text is not a repeat count.
std::variant<RepeatOptions, std::string_view> parse_repeat(std::string_view text) {
    if (text == kUntilFailure) {
        return RepeatOptions{1, true};
    }
    const auto parsed = parse_unsigned(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        return error->description;
    }
    const std::uint64_t count = std::get<std::uint64_t>(parsed);
    if (count == 0) {
        return kZeroText;
    }
    return RepeatOptions{count, false};
}

}  // namespace

std::optional<std::string> read_repeat_options(const ReadArguments& read,
                                               const Environment& environment,
                                               RepeatOptions& options) {
    if (const std::string* text = read.value("repeat")) {
        auto parsed = parse_repeat(*text);
        if (const auto* error = std::get_if<std::string_view>(&parsed)) {
            if (*error == kZeroText) {
                return std::string("argument for --repeat must not be 0");
            }
            return "argument for --repeat must be a number > 0 or until-failure (error: " +
                   std::string(*error) + ")";
        }
        options = std::get<RepeatOptions>(parsed);
    } else if (const std::optional<std::string> text = environment(kRepeatSetting)) {
        auto parsed = parse_repeat(*text);
        if (std::holds_alternative<std::string_view>(parsed)) {
            return std::string(kRepeatSetting) + " is `" + *text +
                   "`, should be a number > 0 or until-failure";
        }
        options = std::get<RepeatOptions>(parsed);
    }
    return std::nullopt;
}

}  // namespace runner
