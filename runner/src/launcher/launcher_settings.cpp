// A launcher's settings are trusted no more than the command line: a shard count or index that is
// not a number ends the process with a one-line error before any test runs, since a shard that
// silently ran every test (or none) would make the launcher's sum of results wrong.
#include "launcher/launcher_settings.h"

#include "base/number_parse.h"
#include "launcher/launcher_file.h"
#include "options/option_or_setting.h"
#include "options/time_limit_options.h"

namespace runner {
namespace {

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

// An unset pair means no sharding, while one setting without the other is an error. The raw values
// are read here rather than through non_empty_setting, so an empty count or index counts as given
// and goes on to the number check.
std::variant<std::optional<Shard>, std::string> read_shard(const Environment& environment) {
    const std::optional<std::string> count_text = environment(kTotalShardsSetting);
    const std::optional<std::string> index_text = environment(kShardIndexSetting);
    if (!count_text && !index_text) {
        return std::optional<Shard>{};
    }
    if (!count_text || !index_text) {
        // The missing setting is named first: with only TEST_TOTAL_SHARDS set, the text is
        // "TEST_SHARD_INDEX must be set when TEST_TOTAL_SHARDS is".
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
    // Indexes start at 0, so a count of 4 admits 0 to 3. A count of 0 fails here for every index,
    // which keeps the modulo in keep_shard from dividing by zero.
    if (shard.index >= shard.count) {
        return std::string(kShardIndexSetting) + " must be below " +
               std::string(kTotalShardsSetting) + " (" + std::to_string(shard.count) + "), was " +
               std::to_string(shard.index);
    }
    return std::optional<Shard>(shard);
}

}  // namespace

LauncherSettings read_launcher_settings(const Environment& environment) {
    LauncherSettings settings;
    auto shard = read_shard(environment);
    if (auto* error = std::get_if<std::string>(&shard)) {
        throw SettingError{std::move(*error)};
    }
    settings.shard = std::get<std::optional<Shard>>(shard);
    settings.shard_status_file = non_empty_setting(environment, kShardStatusFileSetting);
    settings.xml_output_file = non_empty_setting(environment, kXmlOutputFileSetting);
    settings.test_only = non_empty_setting(environment, kTestOnlySetting);
    settings.fail_fast = switched_on(non_empty_setting(environment, kFailFastSetting));
    // An empty time-out is taken as absent and leaves no limit. Any other text has to parse, and
    // why_not carries the parser's reason into the error.
    if (const std::optional<std::string> timeout =
            non_empty_setting(environment, kTimeoutSetting)) {
        std::string why_not;
        settings.timeout = parse_seconds(*timeout, 1, why_not);
        if (!settings.timeout) {
            throw SettingError{std::string(kTimeoutSetting) +
                               " must be a number of seconds, was '" + *timeout + "' (" + why_not +
                               ")"};
        }
    }
    return settings;
}

// The name filter is appended to the filters already in `options`, and fail-fast is only ever
// switched on, so an absent setting leaves a command-line --fail-fast in force. The time limit is
// assigned either way, so no time-out means an empty limit.
void apply_launcher_settings(const LauncherSettings& settings, RunOptions& options) {
    if (settings.test_only) {
        options.filters.push_back(*settings.test_only);
    }
    if (settings.fail_fast) {
        options.fail_fast = true;
    }
    options.run_time_limit = settings.timeout;
}

// Positions count within `selected`, so the shards split the tests without gap or overlap only if
// each starts from the same list in the same order. With count 3 and index 1, seven tests at
// positions 0 to 6 keep 1 and 4, and the result is 5.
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
    // Counted before the assignment below replaces the list; moved-from elements still count
    // towards its size.
    const std::size_t dropped = selected.size() - kept.size();
    selected = std::move(kept);
    return dropped;
}

void prepare_launcher_files(LauncherSettings& settings) {
    if (settings.shard_status_file) {
        touch_launcher_file(
            find_launcher_file(kShardStatusFileSetting, *settings.shard_status_file));
    }
    if (settings.xml_output_file) {
        LauncherFile file = find_launcher_file(kXmlOutputFileSetting, *settings.xml_output_file);
        check_launcher_file_replaceable(file);
        check_not_own_stream(file);
        // Later writers get the end of the links, since renaming a new file onto a link would
        // replace the link and not the file it leads to.
        settings.xml_output_file = std::move(file.resolved);
    }
}

}  // namespace runner
