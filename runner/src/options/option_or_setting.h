// Where the runner's knobs get their values, and the one error type of a value that is not valid.
//
// Most knobs are "an option, else its setting": the command line wins, the environment speaks when
// the option is absent. Each knob keeps its own words for a bad value, one text for each source,
// in its own file; this is where a bad value goes from there. The runner shows most of them as a
// command-line error ("error: <message>", status 101); a few settings (the shuffle seed, the
// thread count, the time thresholds) stop the process as a failure of its main thread, with the
// failure's report.
#pragma once

#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "base/environment.h"

namespace runner {

class ReadArguments;

struct SettingError {
    enum class Shown { as_error_line, as_main_thread_failure };
    std::string message;  // without "error: "
    Shown shown = Shown::as_error_line;
};

// Raises `message` as its kind of error: SettingError for an error line, runner::Failure for a
// failure of the main thread, whose report names the place that read the setting.
[[noreturn]] void raise_setting_error(std::string message, SettingError::Shown shown,
                                      std::source_location where = std::source_location::current());

// A value and where it came from, so that its error can speak of that source.
struct GivenValue {
    std::string text;
    bool on_command_line = false;  // else from the setting
};

// The first value of `option` (its name without "--") when given, else the value of `setting`
// when set, else none.
std::optional<GivenValue> option_else_setting(const ReadArguments& read, std::string_view option,
                                              const Environment& environment,
                                              std::string_view setting);

}  // namespace runner
