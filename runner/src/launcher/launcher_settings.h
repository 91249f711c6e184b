// The settings that a test launcher such as Bazel gives a test process in its environment (Bazel's
// "test encyclopedia"), read in one place: sharding, the shard status file, the JUnit file, a name
// filter, fail-fast and the run's time limit; the premature-exit marker is premature_exit_file.h.
// The run and the selection only see their effect: one more filter, fail-fast, this shard's share
// of the selected tests, one more report.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/environment.h"
#include "options/run_options.h"

namespace runner {

inline constexpr std::string_view kTotalShardsSetting = "TEST_TOTAL_SHARDS";
inline constexpr std::string_view kShardIndexSetting = "TEST_SHARD_INDEX";
inline constexpr std::string_view kShardStatusFileSetting = "TEST_SHARD_STATUS_FILE";
inline constexpr std::string_view kXmlOutputFileSetting = "XML_OUTPUT_FILE";
inline constexpr std::string_view kTestOnlySetting = "TESTBRIDGE_TEST_ONLY";
inline constexpr std::string_view kFailFastSetting = "TESTBRIDGE_TEST_RUNNER_FAIL_FAST";
inline constexpr std::string_view kTimeoutSetting = "TEST_TIMEOUT";

// This process runs the selected tests whose position, in table order, modulo `count` is `index`.
struct Shard {
    std::size_t count = 1;
    std::size_t index = 0;
};

struct LauncherSettings {
    std::optional<Shard> shard;
    std::optional<std::string> shard_status_file;
    std::optional<std::string> xml_output_file;
    std::optional<std::string> test_only;  // a name filter, as if given on the command line
    bool fail_fast = false;
    // How long the launcher lets the whole process run before it kills it.
    std::optional<std::chrono::seconds> timeout;
};

// The settings; the first that is not valid throws SettingError. An empty setting counts as
// absent, except a shard count or index, which must be a number.
LauncherSettings read_launcher_settings(const Environment& environment);

// Adds the launcher's name filter, fail-fast and time-out to the options of the command line.
void apply_launcher_settings(const LauncherSettings& settings, RunOptions& options);

// Keeps this shard's share of `selected`, which is in table order. Returns how many it dropped.
std::size_t keep_shard(const std::optional<Shard>& shard, std::vector<TestDescriptor>& selected);

// Checks the files the settings name before any test runs, so that a path the run could not
// write stops it at once: touches the shard status file (telling the launcher that this runner
// honours the shard settings), and checks that the JUnit file can be replaced, keeping in
// `settings` the path its links lead to. Only regular files are written, reached through symbolic
// links, and no open waits. Throws std::system_error, one line naming the setting and the path.
void prepare_launcher_files(LauncherSettings& settings);

}  // namespace runner
