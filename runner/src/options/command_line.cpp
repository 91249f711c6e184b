// Building RunOptions from the read arguments and the environment. The checks run in a fixed
// order and the first that fails is the result, so a command line with several problems always
// reports the same one: help first, then -Z, then the options that need -Z, then the values.
#include "options/command_line.h"

#include <unistd.h>

#include <span>

#include "base/number_parse.h"
#include "base/write_fully.h"
#include "options/argument_reader.h"
#include "options/help_text.h"
#include "options/option_or_setting.h"
#include "options/repeat_options.h"
#include "options/retries_options.h"
#include "options/thread_count.h"
#include "options/time_thresholds.h"
#include "runner/assertions.h"

namespace runner {
namespace {

// `what` is the noun for the refused item: "flag", "option" or "format".
std::string quoted_nightly_only(std::string_view name, std::string_view what) {
    return "The \"" + std::string(name) + "\" " + std::string(what) +
           " is only accepted on the nightly compiler with -Z unstable-options";
}

// Writes the deprecation warning straight to standard output, ahead of any report line. A failed
// write is left for the report's first write to find and report as an output error.
void warn_logfile_deprecated() {
    (void)write_fully(STDOUT_FILENO, "warning: `--logfile` is deprecated");
}

// Fills one RunOptions from the read arguments and the environment. The steps share
// unstable_allowed_ and options_, and a step that meets a bad value throws, so no half-built
// options are returned. Both inputs are held by reference and must outlive the builder.
class Builder {
  public:
    Builder(const ReadArguments& read, const Environment& environment)
        : read_(read), environment_(environment) {}

    RunOptions build() {
        // Has to come first: unstable_allowed_ starts out false, and the flag, shuffle and format
        // steps below consult it.
        read_unstable_permission();
        options_.force_run_in_process = unstable_flag("force-run-in-process");
        options_.exclude_expected_failure = unstable_flag("exclude-should-fail");
        options_.fail_fast = unstable_flag("fail-fast");
        const bool report_time = unstable_flag("report-time");
        const bool ensure_time = unstable_flag("ensure-time");
        // Either flag switches time measurement options on; only ensure_time is passed along, so
        // report-time alone arrives there as false.
        if (report_time || ensure_time) {
            options_.time_options = read_time_options(ensure_time, environment_);
        }
        read_shuffle();

        const bool include_ignored = read_.given("include-ignored");
        const bool quiet = read_.given("quiet");
        options_.exact = read_.given("exact");
        options_.list = read_.given("list");
        options_.skip = read_.values("skip");
        options_.bench_benchmarks = read_.given("bench");
        // Tests run by default. --bench alone turns them off, and --bench with --test runs both
        // kinds.
        options_.run_tests = !options_.bench_benchmarks || read_.given("test");
        if (const std::string* path = read_.value("logfile")) {
            options_.logfile = *path;
        }
        if (include_ignored && read_.given("ignored")) {
            throw SettingError{
                "the options --include-ignored and --ignored are mutually exclusive"};
        }
        options_.run_ignored = include_ignored          ? RunIgnored::yes
                               : read_.given("ignored") ? RunIgnored::only
                                                        : RunIgnored::no;
        options_.filters = read_.free;
        // Either spelling or the environment setting is enough, so the command line cannot switch
        // off what the setting turned on.
        options_.no_capture = read_.given("nocapture") || read_.given("no-capture") ||
                              switched_on(environment_(kNoCaptureSetting));
        options_.test_threads = read_test_threads_option(read_);
        read_color();
        read_format(quiet);
        options_.show_output = read_.given("show-output");
        read_retry_options(read_, environment_, options_.retry);
        read_test_time_limit_options(read_, environment_, options_.test_time_limit);
        read_repeat_options(read_, environment_, options_.repeat);
        return options_;
    }

  private:
    // Without -Z nothing fails here; the refusal comes later, if an option that needs it was
    // given. The environment setting is tested for presence, not content, and before the value of
    // -Z, so an unknown value without the setting gets the "nightly compiler" error.
    void read_unstable_permission() {
        const std::string* value = read_.value("Z");
        if (value == nullptr) {
            return;
        }
        if (!environment_(kUnstableOptionsSetting).has_value()) {
            throw SettingError{"the option `Z` is only accepted on the nightly compiler"};
        }
        if (*value != "unstable-options") {
            throw SettingError{"Unrecognized option to `Z`"};
        }
        unstable_allowed_ = true;
    }

    // Permission is demanded only of a flag that was given, so an ordinary command line passes
    // through with false.
    bool unstable_flag(std::string_view name) {
        if (!read_.given(name)) {
            return false;
        }
        if (!unstable_allowed_) {
            throw SettingError{quoted_nightly_only(name, "flag")};
        }
        return true;
    }

    void read_shuffle() {
        options_.shuffle = unstable_flag("shuffle");
        // The environment can turn shuffling on only when the flag is absent and -Z has been
        // accepted; otherwise the setting is ignored without an error.
        if (!options_.shuffle && unstable_allowed_) {
            options_.shuffle = switched_on(environment_(kShuffleSetting));
        }

        const std::optional<GivenValue> given =
            option_else_setting(read_, "shuffle-seed", environment_, kShuffleSeedSetting);
        // Without the permission the setting is not read at all, and the option is refused once
        // its value has been checked.
        if (!given || (!given->on_command_line && !unstable_allowed_)) {
            return;
        }
        // The number is checked before the permission. Without -Z, "--shuffle-seed x" is reported
        // as not a number, while "--shuffle-seed 5" is reported as nightly-only.
        const auto seed = parse_unsigned(given->text);
        if (const auto* error = std::get_if<NumberError>(&seed)) {
            if (given->on_command_line) {
                throw SettingError{"argument for --shuffle-seed must be a number (error: " +
                                   std::string(error->description) + ")"};
            }
            // A bad seed from the environment is shown differently from one on the command line.
            // This call must not return, because std::get at the end would then throw on a variant
            // that holds the error.
            raise_setting_error(
                std::string(kShuffleSeedSetting) + " is `" + given->text + "`, should be a number.",
                SettingError::Shown::as_main_thread_failure);
        }
        // Only a seed from the command line can get here without permission, as one from the
        // environment has already been passed over above.
        if (!unstable_allowed_) {
            throw SettingError{quoted_nightly_only("shuffle-seed", "option")};
        }
        // The seed is stored even when shuffle is false; this step does not turn shuffling on by
        // itself.
        options_.shuffle_seed = std::get<std::uint64_t>(seed);
    }

    // Without --color the default in RunOptions stands. The words are matched exactly, so "Always"
    // is an error.
    void read_color() {
        const std::string* text = read_.value("color");
        if (text == nullptr) {
            return;
        }
        if (*text == "auto") {
            options_.color = ColorChoice::automatic;
        } else if (*text == "always") {
            options_.color = ColorChoice::always;
        } else if (*text == "never") {
            options_.color = ColorChoice::never;
        } else {
            throw SettingError{"argument for --color must be auto, always, or never (was " + *text +
                               ")"};
        }
    }

    // An explicit --format wins over --quiet: given both --quiet and --format pretty, the result
    // is pretty. --quiet only chooses terse when no format is named.
    void read_format(bool quiet) {
        const std::string* text = read_.value("format");
        if (text == nullptr) {
            options_.format = quiet ? FormatChoice::terse : FormatChoice::pretty;
            return;
        }
        if (*text == "pretty") {
            options_.format = FormatChoice::pretty;
        } else if (*text == "terse") {
            options_.format = FormatChoice::terse;
        } else if (*text == "json" || *text == "junit") {
            // Only these two formats need -Z. A misspelt name falls through to the list of
            // accepted ones, with or without the permission.
            if (!unstable_allowed_) {
                throw SettingError{quoted_nightly_only(*text, "format")};
            }
            options_.format = *text == "json" ? FormatChoice::json : FormatChoice::junit;
        } else {
            throw SettingError{"argument for --format must be pretty, terse, json or junit (was " +
                               *text + ")"};
        }
    }

    const ReadArguments& read_;
    const Environment& environment_;
    bool unstable_allowed_ = false;
    RunOptions options_;
};

}  // namespace

ParseResult parse_command_line(const std::vector<std::string>& arguments,
                               const Environment& environment) {
    // Drops the executable's name. An empty list is handled apart because subspan(1) on an empty
    // span is undefined behaviour.
    const std::span<const std::string> rest =
        arguments.empty() ? std::span<const std::string>{}
                          : std::span<const std::string>(arguments).subspan(1);
    // Syntax errors come before help: an unknown option next to --help yields the error, not the
    // help text.
    auto read = read_arguments(rest);
    if (auto* error = std::get_if<ReadError>(&read)) {
        return CommandLineError{std::move(error->message)};
    }
    const ReadArguments& arguments_read = std::get<ReadArguments>(read);
    // Answered before Builder runs, so --help together with a nightly-only flag still shows help
    // without -Z.
    if (arguments_read.given("help")) {
        return HelpRequested{help_text(arguments.empty() ? "..." : arguments.front())};
    }
    RunOptions options;
    // SettingError is the only exception turned into a result here; others pass through to the
    // caller.
    try {
        options = Builder(arguments_read, environment).build();
    } catch (SettingError& error) {
        return CommandLineError{std::move(error.message)};
    }
    // Left until the options have proved valid, so a command line that ends in an error or in help
    // prints no deprecation warning.
    if (options.logfile) {
        warn_logfile_deprecated();
    }
    return options;
}

}  // namespace runner
