// The junit class and case name of each kind of test.
#include "report/junit_format.h"

#include <gtest/gtest.h>

namespace runner {
namespace {

// Passes a table of descriptors, each holding just a kind and a name, to junit_case_name and
// compares the class and case strings that come back. The name is streamed into both checks, so a
// failure shows which row broke.
TEST(JunitCaseName, ClassAndCaseByKind) {
    // Unit names split at the last "::", so alpha::beta::gamma gives class alpha::beta, and a name
    // without one gets class root. Documentation names split at the first " - " and lose their
    // outer spaces, which keeps "f - g" whole.
    const struct {
        TestKind kind;
        const char* name;
        const char* class_name;
        const char* case_name;
    } cases[] = {
        {TestKind::integration, "hook_check_drains_pending_message", "integration",
         "hook_check_drains_pending_message"},
        {TestKind::integration, "outer::inner", "integration", "outer::inner"},
        {TestKind::unit, "alpha::beta::gamma", "alpha::beta", "gamma"},
        {TestKind::unit, "alpha::gamma", "alpha", "gamma"},
        {TestKind::unit, "top_level", "root", "top_level"},
        {TestKind::documentation, "src/lib.cpp - widget::make (line 12)", "src/lib.cpp",
         "widget::make (line 12)"},
        {TestKind::documentation, "  src/a.cpp  -  f - g  ", "src/a.cpp", "f - g"},
        {TestKind::documentation, "no separator", "unknown", "no separator"},
        {TestKind::other, "x::y", "unknown", "x::y"},
    };
    for (const auto& c : cases) {
        TestDescriptor test;
        test.name = c.name;
        test.kind = c.kind;
        const JunitCaseName name = junit_case_name(test);
        EXPECT_EQ(name.class_name, c.class_name) << c.name;
        EXPECT_EQ(name.case_name, c.case_name) << c.name;
    }
}

}  // namespace
}  // namespace runner
