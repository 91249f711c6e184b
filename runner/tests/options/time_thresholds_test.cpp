// Reading the warn and critical times from their settings: defaults, accepted forms and the
// three messages that stop a run.
#include "options/time_thresholds.h"

#include <gtest/gtest.h>

#include <map>

#include "runner/assertions.h"

namespace runner {
namespace {

using namespace std::chrono_literals;
using Settings = std::map<std::string, std::string, std::less<>>;

// The settings are captured by value because callers pass temporaries such as
// `environment_of({})`; a captured reference would dangle by the time the lookup runs. The map's
// transparent `std::less<>` lets `find` take the string_view directly, with no temporary string.
Environment environment_of(const Settings& settings) {
    return [settings](std::string_view name) -> std::optional<std::string> {
        const auto found = settings.find(name);
        if (found == settings.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

// A failure here is reported at the lines of this helper, not at the caller's, so `context` has to
// say which kind or which input value was being checked.
void expect_threshold(const TimeThreshold& actual, std::chrono::nanoseconds warn,
                      std::chrono::nanoseconds critical, const std::string& context) {
    EXPECT_EQ(actual.warn, warn) << context;
    EXPECT_EQ(actual.critical, critical) << context;
}

TEST(TimeThresholds, DefaultsWhenNothingIsSet) {
    // Runs with both values of the flag to show that it is passed through and does not change the
    // default limits.
    for (const bool enforce : {false, true}) {
        const TimeOptions options = read_time_options(enforce, environment_of({}));
        EXPECT_EQ(options.enforce, enforce);
        expect_threshold(options.unit, 50ms, 100ms, "unit");
        expect_threshold(options.integration, 500ms, 1000ms, "integration");
        expect_threshold(options.documentation, 500ms, 1000ms, "documentation");
    }
}

TEST(TimeThresholds, AcceptedValues) {
    // Both numbers are milliseconds, so "10,20" gives 10ms and 20ms. Equal limits and zero are
    // accepted, as are one leading plus and leading zeros. The last value is the largest unsigned
    // 64-bit number; as nanoseconds it would overflow the clock's signed count, so the expected
    // result is clamped to the maximum.
    const struct {
        const char* value;
        std::chrono::nanoseconds warn;
        std::chrono::nanoseconds critical;
    } cases[] = {
        {"10,20", 10ms, 20ms},
        {"+10,+20", 10ms, 20ms},
        {"7,7", 7ms, 7ms},
        {"0,0", 0ms, 0ms},
        {"0010,0020", 10ms, 20ms},
        {"500,2000", 500ms, 2000ms},
        // Limits beyond what the clock can hold are limits no test reaches.
        {"18446744073709551615,18446744073709551615", std::chrono::nanoseconds::max(),
         std::chrono::nanoseconds::max()},
    };
    for (const auto& c : cases) {
        // Each setting is read for its own kind only.
        const Settings settings[] = {{{"TEST_TIME_UNIT", c.value}},
                                     {{"TEST_TIME_INTEGRATION", c.value}},
                                     {{"TEST_TIME_DOCTEST", c.value}}};
        // The index into `settings` picks the one variable that is set. Next to the kind it
        // belongs to, a second kind is checked for its default, so a value read from the wrong
        // variable shows up.
        const TimeOptions unit = read_time_options(false, environment_of(settings[0]));
        expect_threshold(unit.unit, c.warn, c.critical, c.value);
        expect_threshold(unit.integration, 500ms, 1000ms, c.value);
        const TimeOptions integration = read_time_options(false, environment_of(settings[1]));
        expect_threshold(integration.integration, c.warn, c.critical, c.value);
        expect_threshold(integration.unit, 50ms, 100ms, c.value);
        const TimeOptions documentation = read_time_options(false, environment_of(settings[2]));
        expect_threshold(documentation.documentation, c.warn, c.critical, c.value);
        expect_threshold(documentation.integration, 500ms, 1000ms, c.value);
    }
}

TEST(TimeThresholds, MalformedValuesStopTheRunWithTheirMessage) {
    // The whole value follows this text. An empty setting therefore counts as set and gives a
    // message that ends in the space after "got".
    const std::string no_comma = " expected to have 2 numbers separated by comma, but got ";
    // Only the offending half follows this text: "100,200,300" splits into "100" and "200,300",
    // and the second is reported. For "5," that half is empty, so the message ends in the space.
    const std::string not_number = " is expected to be a number, but got ";
    // This message names no variable, so "200,100" for one kind and "2,1" for another give the
    // same text.
    const std::string order =
        "Test execution warn time should be less or equal to the critical time";
    const struct {
        // A map rather than a single pair, since the last cases set two variables to show which is
        // reported. Integration "2,1" beats documentation "x", so a setting's order is checked
        // before the next setting is read.
        Settings settings;
        // For "18446744073709551616,1", one above the largest unsigned 64-bit number, the expected
        // text is the not-a-number one. Such a value is neither clamped nor compared with the
        // critical time.
        std::string message;
    } cases[] = {
        {{{"TEST_TIME_INTEGRATION", "500"}},
         "Duration variable TEST_TIME_INTEGRATION" + no_comma + "500"},
        {{{"TEST_TIME_UNIT", ""}}, "Duration variable TEST_TIME_UNIT" + no_comma},
        {{{"TEST_TIME_DOCTEST", "1 2"}}, "Duration variable TEST_TIME_DOCTEST" + no_comma + "1 2"},
        {{{"TEST_TIME_UNIT", "abc,100"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + "abc"},
        {{{"TEST_TIME_UNIT", "100,abc"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + "abc"},
        // Split at the first comma only.
        {{{"TEST_TIME_UNIT", "100,200,300"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + "200,300"},
        {{{"TEST_TIME_UNIT", ",5"}}, "Duration value in variable TEST_TIME_UNIT" + not_number},
        {{{"TEST_TIME_UNIT", "5,"}}, "Duration value in variable TEST_TIME_UNIT" + not_number},
        {{{"TEST_TIME_UNIT", " 1,2"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + " 1"},
        {{{"TEST_TIME_UNIT", "-1,2"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + "-1"},
        {{{"TEST_TIME_UNIT", "++1,2"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + "++1"},
        {{{"TEST_TIME_UNIT", "+,2"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + "+"},
        {{{"TEST_TIME_UNIT", "1.5,2"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + "1.5"},
        {{{"TEST_TIME_UNIT", "18446744073709551616,1"}},
         "Duration value in variable TEST_TIME_UNIT" + not_number + "18446744073709551616"},
        {{{"TEST_TIME_UNIT", "200,100"}}, order},
        {{{"TEST_TIME_DOCTEST", "2,1"}}, order},
        // Settings are read unit, integration, documentation: the first bad one is reported.
        {{{"TEST_TIME_UNIT", "x"}, {"TEST_TIME_INTEGRATION", "y"}},
         "Duration variable TEST_TIME_UNIT" + no_comma + "x"},
        {{{"TEST_TIME_DOCTEST", "x"}, {"TEST_TIME_INTEGRATION", "2,1"}}, order},
    };
    for (const auto& c : cases) {
        try {
            // The result is dropped because the call is expected to throw; returning at all is the
            // failure recorded next.
            read_time_options(true, environment_of(c.settings));
            ADD_FAILURE() << "accepted, expected: " << c.message;
        } catch (const Failure& failure) {
            EXPECT_EQ(failure.message(), c.message);
        }
    }
}

TEST(TimeThresholds, EachKindHasItsThreshold) {
    // Six different limits are assigned, so a kind mapped to the wrong field, or warn swapped with
    // critical, cannot pass unnoticed.
    TimeOptions options;
    options.unit = {1ms, 2ms};
    options.integration = {3ms, 4ms};
    options.documentation = {5ms, 6ms};
    expect_threshold(options.threshold_for(TestKind::unit), 1ms, 2ms, "unit");
    expect_threshold(options.threshold_for(TestKind::integration), 3ms, 4ms, "integration");
    expect_threshold(options.threshold_for(TestKind::documentation), 5ms, 6ms, "documentation");
    // None of the limits assigned above applies to this kind; it has a fixed pair of its own.
    expect_threshold(options.threshold_for(TestKind::other), 60s, 120s, "other");
}

}  // namespace
}  // namespace runner
