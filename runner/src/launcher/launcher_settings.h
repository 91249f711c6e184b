// The settings that a test launcher such as Bazel gives a test process in its environment (Bazel's
// "test encyclopedia"), read in one place: sharding, the shard status file, the JUnit file, a name
// filter, fail-fast and the premature-exit marker. The run and the selection only see their
// effect: one more filter, fail-fast, this shard's share of the selected tests, one more report.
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
inline constexpr std::string_view kPrematureExitFileSetting = "TEST_PREMATURE_EXIT_FILE";
inline constexpr std::string_view kTimeoutSetting = "TEST_TIMEOUT";

// This process runs the selected tests whose position, in table order, modulo `count` is `index`.
struct Shard {
    std::size_t count = 1;
    std::size_t index = 0;
};

struct TestProtocol {
    std::optional<Shard> shard;
    std::optional<std::string> shard_status_file;
    std::optional<std::string> xml_output_file;
    std::optional<std::string> test_only;  // a name filter, as if given on the command line
    bool fail_fast = false;
    // How long the launcher lets the whole process run before it kills it.
    std::optional<std::chrono::seconds> timeout;
};

// The settings, or the one-line description of the first that is not valid (without "error: ").
// An empty setting counts as absent, except a shard count or index, which must be a number.
std::variant<TestProtocol, std::string> read_test_protocol(const Environment& environment);

// Adds the protocol's name filter, fail-fast and time-out to the options of the command line.
void apply_test_protocol(const TestProtocol& protocol, RunOptions& options);

// Keeps this shard's share of `selected`, which is in table order. Returns how many it dropped.
std::size_t keep_shard(const std::optional<Shard>& shard, std::vector<TestDescriptor>& selected);

// Checks the files the protocol names before any test runs, so that a path the run could not
// write stops it at once: touches the shard status file (telling the launcher that this runner
// honours the shard settings), and checks that the JUnit file can be replaced, keeping in
// `protocol` the path its links lead to. Only regular files are written, reached through symbolic
// links, and no open waits. Throws std::system_error, one line naming the setting and the path.
void prepare_protocol_files(TestProtocol& protocol);

// The premature-exit marker: a file that exists from the start of the process until the runner
// ends it with a result, so that a launcher can tell a crash, abort or kill from a result.
// arm_premature_exit_marker creates it (throws std::system_error naming the setting and the path);
// disarm_premature_exit_marker removes it and may be called on any way out, any number of times.
// A regular file already there (left by an earlier run that was killed) does not stop the run: it
// is not this run's to remove, so it is left as it is, with a warning on standard error.
void arm_premature_exit_marker(const Environment& environment);
void disarm_premature_exit_marker() noexcept;

}  // namespace runner
