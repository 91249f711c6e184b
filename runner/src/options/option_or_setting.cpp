// A value given twice (option and setting) is read from the option alone, so that a bad setting
// cannot fail a run whose command line overrides it.
#include "options/option_or_setting.h"

#include "options/argument_reader.h"
#include "runner/assertions.h"

namespace runner {

void raise_setting_error(std::string message, SettingError::Shown shown,
                         std::source_location where) {
    if (shown == SettingError::Shown::as_main_thread_failure) {
        fail(std::move(message), where);
    }
    throw SettingError{std::move(message), shown};
}

std::optional<GivenValue> option_else_setting(const ReadArguments& read, std::string_view option,
                                              const Environment& environment,
                                              std::string_view setting) {
    if (const std::string* text = read.value(option)) {
        return GivenValue{*text, true};
    }
    if (std::optional<std::string> text = environment(setting)) {
        return GivenValue{std::move(*text), false};
    }
    return std::nullopt;
}

}  // namespace runner
