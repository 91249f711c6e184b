// A launcher's settings are trusted no more than the command line: a shard count or index that is
// not a number ends the process with a one-line error before any test runs, since a shard that
// silently ran every test (or none) would make the launcher's sum of results wrong.
#include "launcher/launcher_settings.h"

#include <unistd.h>

#include "launcher/launcher_file.h"
#include "base/number_parse.h"
#include "options/test_time_limit_options.h"
#include "base/write_fully.h"

namespace runner {
namespace {

std::optional<std::string> non_empty(const Environment& environment, std::string_view name) {
    std::optional<std::string> value = environment(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

// The number in `text`, or the description of why it is none.
std::variant<std::size_t, std::string> shard_number(std::string_view name,
                                                    const std::string& text) {
    const auto parsed = parse_unsigned(text);
    if (const auto* error = std::get_if<NumberError>(&parsed)) {
        return std::string(name) + " must be a number, was '" + text + "' (" +
               std::string(error->description) + ")";
    }
    return static_cast<std::size_t>(std::get<std::uint64_t>(parsed));
}

std::variant<std::optional<Shard>, std::string> read_shard(const Environment& environment) {
    const std::optional<std::string> count_text = environment(kTotalShardsSetting);
    const std::optional<std::string> index_text = environment(kShardIndexSetting);
    if (!count_text && !index_text) {
        return std::optional<Shard>{};
    }
    if (!count_text || !index_text) {
        return std::string(count_text ? kShardIndexSetting : kTotalShardsSetting) +
               " must be set when " +
               std::string(count_text ? kTotalShardsSetting : kShardIndexSetting) + " is";
    }
    const auto count = shard_number(kTotalShardsSetting, *count_text);
    if (const auto* error = std::get_if<std::string>(&count)) {
        return *error;
    }
    const auto index = shard_number(kShardIndexSetting, *index_text);
    if (const auto* error = std::get_if<std::string>(&index)) {
        return *error;
    }
    Shard shard{std::get<std::size_t>(count), std::get<std::size_t>(index)};
    if (shard.index >= shard.count) {
        return std::string(kShardIndexSetting) + " must be below " +
               std::string(kTotalShardsSetting) + " (" + std::to_string(shard.count) + "), was " +
               std::to_string(shard.index);
    }
    return std::optional<Shard>(shard);
}

std::string& premature_exit_marker() {
    // Never destroyed: the marker is removed on the way out, after static destructors may have run.
    static std::string* path = new std::string;
    return *path;
}

}  // namespace

std::variant<TestProtocol, std::string> read_test_protocol(const Environment& environment) {
    TestProtocol protocol;
    auto shard = read_shard(environment);
    if (const auto* error = std::get_if<std::string>(&shard)) {
        return *error;
    }
    protocol.shard = std::get<std::optional<Shard>>(shard);
    protocol.shard_status_file = non_empty(environment, kShardStatusFileSetting);
    protocol.xml_output_file = non_empty(environment, kXmlOutputFileSetting);
    protocol.test_only = non_empty(environment, kTestOnlySetting);
    const std::optional<std::string> fail_fast = environment(kFailFastSetting);
    protocol.fail_fast = fail_fast && !fail_fast->empty() && *fail_fast != "0";
    if (const std::optional<std::string> timeout = non_empty(environment, kTimeoutSetting)) {
        std::string why_not;
        protocol.timeout = parse_seconds(*timeout, 1, why_not);
        if (!protocol.timeout) {
            return std::string(kTimeoutSetting) + " must be a number of seconds, was '" + *timeout +
                   "' (" + why_not + ")";
        }
    }
    return protocol;
}

void apply_test_protocol(const TestProtocol& protocol, RunOptions& options) {
    if (protocol.test_only) {
        options.filters.push_back(*protocol.test_only);
    }
    if (protocol.fail_fast) {
        options.fail_fast = true;
    }
    options.run_time_limit = protocol.timeout;
}

std::size_t keep_shard(const std::optional<Shard>& shard, std::vector<TestDescriptor>& selected) {
    if (!shard) {
        return 0;
    }
    std::vector<TestDescriptor> kept;
    for (std::size_t position = 0; position < selected.size(); ++position) {
        if (position % shard->count == shard->index) {
            kept.push_back(std::move(selected[position]));
        }
    }
    const std::size_t dropped = selected.size() - kept.size();
    selected = std::move(kept);
    return dropped;
}

void prepare_protocol_files(TestProtocol& protocol) {
    if (protocol.shard_status_file) {
        touch_launcher_file(
            find_launcher_file(kShardStatusFileSetting, *protocol.shard_status_file));
    }
    if (protocol.xml_output_file) {
        LauncherFile file = find_launcher_file(kXmlOutputFileSetting, *protocol.xml_output_file);
        check_launcher_file_replaceable(file);
        protocol.xml_output_file = std::move(file.resolved);
    }
}

void arm_premature_exit_marker(const Environment& environment) {
    const std::optional<std::string> path = non_empty(environment, kPrematureExitFileSetting);
    if (!path) {
        return;
    }
    LauncherFile file = find_launcher_file(kPrematureExitFileSetting, *path);
    if (create_launcher_file(file)) {
        premature_exit_marker() = std::move(file.resolved);
        return;
    }
    // Not written when standard error is gone: the run goes on either way.
    write_fully(STDERR_FILENO,
                "warning: " + file.describe() +
                    " was there before this run; it is left as it is, so a launcher "
                    "that looks for it will take this run for one that ended early\n");
}

void disarm_premature_exit_marker() noexcept {
    std::string& path = premature_exit_marker();
    if (!path.empty()) {
        // Nothing more can be done if it fails: the launcher then reports a premature exit.
        ::unlink(path.c_str());
        path.clear();
    }
}

}  // namespace runner
