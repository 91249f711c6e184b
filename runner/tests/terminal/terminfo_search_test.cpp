// The order of the terminfo directories searched for an entry.
#include "terminal/terminfo_search.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "terminal_test_support.h"

namespace runner {
namespace {

using terminal_test::fake_environment;

// Passes fake environments to terminfo_directories and compares the whole list, so order and
// repeats count as well as membership.
TEST(TerminfoDirectories, ListsTheSearchOrder) {
    using Paths = std::vector<std::filesystem::path>;
    EXPECT_EQ(terminfo_directories(fake_environment({})),
              (Paths{"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                     "/boot/system/data/terminfo"}));
    // TERMINFO comes first, then .terminfo under HOME, ahead of the system directories.
    EXPECT_EQ(terminfo_directories(fake_environment({{"TERMINFO", "/t"}, {"HOME", "/h"}})),
              (Paths{"/t", "/h/.terminfo", "/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo",
                     "/boot/system/data/terminfo"}));
    // Splitting ":/a::/b:" gives three empty items, and each becomes /usr/share/terminfo. With
    // TERMINFO_DIRS set, neither HOME nor the other system directories are added.
    EXPECT_EQ(terminfo_directories(fake_environment(
                  {{"TERMINFO", "/t"}, {"TERMINFO_DIRS", ":/a::/b:"}, {"HOME", "/h"}})),
              (Paths{"/t", "/usr/share/terminfo", "/a", "/usr/share/terminfo", "/b",
                     "/usr/share/terminfo"}));
}

}  // namespace
}  // namespace runner
