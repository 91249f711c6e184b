// The thread-count setting: the option, then TEST_THREADS, then the processors.
#include "options/thread_count.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "runner/assertions.h"

namespace {

// The lambda keeps its own copy of the map, so it outlives the argument. An absent name gives
// nullopt, which is distinct from a name set to an empty string.
runner::Environment environment(std::map<std::string, std::string> values) {
    return [values](std::string_view name) -> std::optional<std::string> {
        // A map with the default ordering has no lookup by string_view, so the key is built as a
        // string.
        const auto it = values.find(std::string(name));
        if (it == values.end())
            return std::nullopt;
        return it->second;
    };
}

TEST(ThreadCount, OptionWinsThenSettingThenProcessors) {
    // The option is taken without judging the setting: "junk" would throw if it were parsed.
    EXPECT_EQ(runner::resolve_thread_count(3, environment({{"TEST_THREADS", "junk"}})), 3u);
    EXPECT_EQ(runner::resolve_thread_count(std::nullopt, environment({{"TEST_THREADS", "5"}})), 5u);
    EXPECT_EQ(runner::resolve_thread_count(std::nullopt, environment({{"TEST_THREADS", "+2"}})),
              2u);
    EXPECT_EQ(runner::resolve_thread_count(std::nullopt, environment({})),
              runner::available_processors());
    EXPECT_GE(runner::available_processors(), 1u);
}

TEST(ThreadCount, InvalidSettingFailsWithTheValueInTheMessage) {
    for (const std::string value :
         {"0", "", "-1", "abc", "4x", " 4", "2.5", "99999999999999999999999", "++3"}) {
        try {
            runner::resolve_thread_count(std::nullopt, environment({{"TEST_THREADS", value}}));
            // Reached only when nothing was thrown. The failure is recorded without leaving the
            // loop, so the remaining values are still tried.
            ADD_FAILURE() << "accepted `" << value << "`";
        } catch (const runner::Failure& failure) {
            EXPECT_EQ(failure.message(),
                      "TEST_THREADS is `" + value + "`, should be a positive integer.");
        }
    }
}

}  // namespace
