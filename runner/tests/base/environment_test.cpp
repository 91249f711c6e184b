// Environment settings that are not valid text.
#include "base/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Puts three settings in the process environment and looks them up, with a fourth left unset,
// through one reader that must keep an empty setting apart from an absent one.
TEST(Environment, SettingThatIsNotValidTextCountsAsAbsent) {
    ::setenv("RUNNER_TEXT_TEST_VALID", "caf\xC3\xA9", 1);
    ::setenv("RUNNER_TEXT_TEST_INVALID", "caf\xE9", 1);
    ::setenv("RUNNER_TEXT_TEST_EMPTY", "", 1);
    const runner::Environment environment = runner::process_environment();
    EXPECT_EQ(environment("RUNNER_TEXT_TEST_VALID"), std::optional<std::string>("caf\xC3\xA9"));
    // E9 opens a three-byte sequence in UTF-8, and here the text ends before its continuation
    // bytes.
    EXPECT_EQ(environment("RUNNER_TEXT_TEST_INVALID"), std::nullopt);
    EXPECT_EQ(environment("RUNNER_TEXT_TEST_EMPTY"), std::optional<std::string>(""));
    EXPECT_EQ(environment("RUNNER_TEXT_TEST_UNSET"), std::nullopt);
}

}  // namespace
