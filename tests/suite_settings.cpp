// The settings are read once and then only copied out, under a lock, so that the tests' threads
// all see the same values and a relative ZIB_BIN means what it meant at start-up.
#include "suite_settings.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace hook_chain {
namespace {

// A deadline this far off is no deadline; beyond it the clock arithmetic could overflow.
constexpr long long max_call_timeout = 2147483647;

std::chrono::seconds call_timeout_from(const std::string& text) {
    long long seconds = 0;
    bool valid = !text.empty() && text.size() <= 10;
    for (char c : text) {
        valid = valid && c >= '0' && c <= '9';
        if (valid) {
            seconds = seconds * 10 + (c - '0');
        }
    }
    if (!valid || seconds < 1 || seconds > max_call_timeout) {
        throw SettingError("HOOK_CHAIN_CALL_TIMEOUT is `" + text +
                           "`, should be a whole number of seconds from 1 to " +
                           std::to_string(max_call_timeout));
    }
    return std::chrono::seconds(seconds);
}

// A path setting made absolute against the working directory at start-up.
std::filesystem::path absolute_setting(const char* name, const std::string& value,
                                       const std::filesystem::path& working_directory) {
    std::filesystem::path path(value);
    if (path.is_absolute()) {
        return path;
    }
    if (working_directory.empty()) {
        throw SettingError(std::string(name) + " is `" + value +
                           "`, a relative path, but the working directory cannot be read");
    }
    return working_directory / path;
}

std::optional<std::string> from_environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::mutex settings_lock;
std::optional<SuiteSettings> installed;

}  // namespace

SuiteSettings read_suite_settings(const EnvironmentLookup& lookup,
                                  const std::filesystem::path& working_directory) {
    SuiteSettings settings;
    if (std::optional<std::string> timeout = lookup("HOOK_CHAIN_CALL_TIMEOUT")) {
        settings.call_timeout = call_timeout_from(*timeout);
    }
    if (std::optional<std::string> tool = lookup("ZIB_BIN")) {
        if (tool->empty()) {
            throw SettingError("ZIB_BIN is empty, should be the path of the zib to run");
        }
        settings.zib_bin = absolute_setting("ZIB_BIN", *tool, working_directory);
    }
    if (std::optional<std::string> keep = lookup("HOOK_CHAIN_KEEP_HOMES")) {
        if (keep->empty()) {
            throw SettingError(
                "HOOK_CHAIN_KEEP_HOMES is empty, should be the directory to keep failed tests' "
                "homes in");
        }
        settings.keep_homes = absolute_setting("HOOK_CHAIN_KEEP_HOMES", *keep, working_directory);
    } else if (std::optional<std::string> outputs = lookup("TEST_UNDECLARED_OUTPUTS_DIR")) {
        // Bazel's own setting: an empty one is no request to keep anything.
        if (!outputs->empty()) {
            settings.keep_homes =
                absolute_setting("TEST_UNDECLARED_OUTPUTS_DIR", *outputs, working_directory);
        }
    }
    return settings;
}

SuiteSettings suite_settings() {
    std::lock_guard<std::mutex> hold(settings_lock);
    if (!installed) {
        // Left empty when it cannot be read; only a relative ZIB_BIN needs it.
        std::error_code error;
        std::filesystem::path here = std::filesystem::current_path(error);
        installed = read_suite_settings(from_environment, here);
    }
    return *installed;
}

void install_suite_settings(const SuiteSettings& settings) {
    std::lock_guard<std::mutex> hold(settings_lock);
    installed = settings;
}

void install_suite_settings_or_exit() {
    try {
        suite_settings();
    } catch (const SettingError& error) {
        std::fprintf(stderr, "error: %s\n", error.what());
        std::exit(101);
    }
}

}  // namespace hook_chain
