// The suite's own settings, read from the environment once, before any test runs: how long one
// call of the tool may take (HOOK_CHAIN_CALL_TIMEOUT, whole seconds, default 60) and which tool
// to run instead of the one built in (ZIB_BIN, absolute or relative to the working directory at
// start-up), and where to keep the sandbox homes of failed tests (HOOK_CHAIN_KEEP_HOMES, else
// the outputs directory that Bazel gives a test, TEST_UNDECLARED_OUTPUTS_DIR). The runner's
// settings are the runner's business and are not read here.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace hook_chain {

struct SuiteSettings {
    std::chrono::seconds call_timeout{60};
    std::optional<std::filesystem::path> zib_bin;  // absolute; none: the built-in path
    // Absolute; none: every sandbox home is removed, whatever its test's outcome.
    std::optional<std::filesystem::path> keep_homes;
};

// A setting that cannot be used; what() is the one-line message, without "error: ".
class SettingError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A variable's value, or none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Reads the settings through `lookup`, resolving a relative ZIB_BIN or keep directory against
// `working_directory` (empty when it is unknown). Throws SettingError.
SuiteSettings read_suite_settings(const EnvironmentLookup& lookup,
                                  const std::filesystem::path& working_directory);

// The settings that the driver uses: those installed, else those of this process's environment,
// read at the first call (a bad value then throws SettingError from here).
SuiteSettings suite_settings();
void install_suite_settings(const SuiteSettings& settings);

// For the suite's entry point: reads and installs the settings of this process's environment, or
// writes "error: <message>" to standard error and ends the process with status 101.
void install_suite_settings_or_exit();

}  // namespace hook_chain
