// See retry_options.h.
#include "options/retries_options.h"

#include <limits>
#include <variant>

#include "options/argument_reader.h"
#include "base/number_parse.h"

namespace runner {
namespace {

// The count, or the reason it is not one that fits.
std::variant<unsigned, std::string_view> parse_count(std::string_view text) {
    const auto parsed = parse_unsigned(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        return error->description;
    }
    const std::uint64_t value = std::get<std::uint64_t>(parsed);
    if (value > std::numeric_limits<unsigned>::max()) {
        return kNumberTooLargeText;
    }
    return static_cast<unsigned>(value);
}

}  // namespace

std::optional<std::string> read_retry_options(const ReadArguments& read,
                                              const Environment& environment,
                                              RetryOptions& options) {
    if (const std::string* text = read.value("retries")) {
        const auto count = parse_count(*text);
        if (const auto* error = std::get_if<std::string_view>(&count)) {
            return "argument for --retries must be a number (error: " + std::string(*error) + ")";
        }
        options.retries = std::get<unsigned>(count);
    } else if (const std::optional<std::string> text = environment(kRetriesSetting)) {
        const auto count = parse_count(*text);
        if (std::holds_alternative<std::string_view>(count)) {
            return std::string(kRetriesSetting) + " is `" + *text + "`, should be a number";
        }
        options.retries = std::get<unsigned>(count);
    }
    if (const std::string* text = read.value("flaky-result")) {
        if (*text == "pass") {
            options.flaky_result = FlakyResult::pass;
        } else if (*text == "fail") {
            options.flaky_result = FlakyResult::fail;
        } else {
            return "argument for --flaky-result must be pass or fail (was " + *text + ")";
        }
    }
    return std::nullopt;
}

}  // namespace runner
