// The suite's settings, read from a made-up environment.
#include "suite_settings.h"

#include <gtest/gtest.h>

#include <map>

namespace hook_chain {
namespace {

// Feeds read_suite_settings from a map, so the variables of the real environment cannot sway a
// test. A name missing from the map comes back as none, while a name mapped to "" comes back as a
// present but empty value; the tests of empty settings below rest on that difference.
SuiteSettings read(const std::map<std::string, std::string>& variables,
                   const std::filesystem::path& working_directory = "/work/dir") {
    return read_suite_settings(
        [&](const char* name) -> std::optional<std::string> {
            auto found = variables.find(name);
            if (found == variables.end()) {
                return std::nullopt;
            }
            return found->second;
        },
        working_directory);
}

// Turns the outcome into a string: the SettingError's message, or "no error" when the read
// succeeds, so a bad value that is accepted shows up as a plain mismatch. An exception of another
// type is not caught here and fails the test by itself.
std::string error_of(const std::map<std::string, std::string>& variables,
                     const std::filesystem::path& working_directory = "/work/dir") {
    try {
        read(variables, working_directory);
    } catch (const SettingError& error) {
        return error.what();
    }
    return "no error";
}

TEST(SuiteSettings, DefaultToSixtySecondsAndTheBuiltInTool) {
    SuiteSettings settings = read({});
    EXPECT_EQ(settings.call_timeout, std::chrono::seconds(60));
    EXPECT_FALSE(settings.zib_bin.has_value());
    EXPECT_FALSE(settings.keep_homes.has_value());
}

TEST(SuiteSettings, CallTimeoutIsAPositiveWholeNumberOfSeconds) {
    EXPECT_EQ(read({{"HOOK_CHAIN_CALL_TIMEOUT", "1"}}).call_timeout, std::chrono::seconds(1));
    // Leading zeros do not switch to octal: "0300" has to give 300, not 192.
    EXPECT_EQ(read({{"HOOK_CHAIN_CALL_TIMEOUT", "0300"}}).call_timeout, std::chrono::seconds(300));
    EXPECT_EQ(read({{"HOOK_CHAIN_CALL_TIMEOUT", "2147483647"}}).call_timeout,
              std::chrono::seconds(2147483647));
    // 2147483648 is one past the largest accepted value, and the twenty-digit number does not fit
    // in 64 bits either, so both must be refused, not wrapped or clamped. Signs, surrounding
    // spaces, fractions and units are refused as well, even where a lenient number parser would
    // take the leading digits.
    for (const char* bad : {"", "0", "-1", "+5", " 5", "5 ", "1.5", "5s", "abc", "2147483648",
                            "99999999999999999999"}) {
        EXPECT_EQ(error_of({{"HOOK_CHAIN_CALL_TIMEOUT", bad}}),
                  "HOOK_CHAIN_CALL_TIMEOUT is `" + std::string(bad) +
                      "`, should be a whole number of seconds from 1 to 2147483647");
    }
}

TEST(SuiteSettings, ZibBinIsTakenAsGivenOrFromTheWorkingDirectory) {
    EXPECT_EQ(read({{"ZIB_BIN", "/opt/zib/bin/zib"}}).zib_bin, "/opt/zib/bin/zib");
    EXPECT_EQ(read({{"ZIB_BIN", "build/zib"}}).zib_bin, "/work/dir/build/zib");
    // Paths compare element by element, so this expects the ".." to stay in the joined path.
    EXPECT_EQ(read({{"ZIB_BIN", "../other/zib"}}).zib_bin, "/work/dir/../other/zib");
    // An unknown working directory matters only to a relative path; an absolute one is still
    // accepted.
    EXPECT_EQ(read({{"ZIB_BIN", "/abs/zib"}}, "").zib_bin, "/abs/zib");
    EXPECT_EQ(error_of({{"ZIB_BIN", ""}}),
              "ZIB_BIN is empty, should be the path of the zib to run");
    EXPECT_EQ(error_of({{"ZIB_BIN", "zib"}}, ""),
              "ZIB_BIN is `zib`, a relative path, but the working directory cannot be read");
}

TEST(SuiteSettings, KeptHomesGoToTheSuitesSettingElseToBazelsOutputs) {
    struct Case {
        std::map<std::string, std::string> variables;
        std::optional<std::filesystem::path> keep_homes;
    };
    const Case cases[] = {
        {{{"HOOK_CHAIN_KEEP_HOMES", "/var/kept"}}, "/var/kept"},
        {{{"HOOK_CHAIN_KEEP_HOMES", "kept"}}, "/work/dir/kept"},
        {{{"TEST_UNDECLARED_OUTPUTS_DIR", "/bazel/outputs"}}, "/bazel/outputs"},
        {{{"HOOK_CHAIN_KEEP_HOMES", "/var/kept"}, {"TEST_UNDECLARED_OUTPUTS_DIR", "/bazel/out"}},
         "/var/kept"},
        // Bazel's variable set but empty asks for nothing.
        {{{"TEST_UNDECLARED_OUTPUTS_DIR", ""}}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.variables).keep_homes, c.keep_homes);
    }
    // Unlike Bazel's variable, the suite's own one is an error when set but empty.
    EXPECT_EQ(error_of({{"HOOK_CHAIN_KEEP_HOMES", ""}}),
              "HOOK_CHAIN_KEEP_HOMES is empty, should be the directory to keep failed tests' homes "
              "in");
    EXPECT_EQ(error_of({{"HOOK_CHAIN_KEEP_HOMES", "kept"}}, ""),
              "HOOK_CHAIN_KEEP_HOMES is `kept`, a relative path, but the working directory cannot "
              "be read");
}

}  // namespace
}  // namespace hook_chain
