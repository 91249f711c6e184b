#include "sandbox_home.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <map>
#include <optional>
#include <string>

#include "file_ops.h"
#include "hook_driver.h"
#include "suite_test_support.h"

namespace hook_chain {
namespace {

using testing::failure_message;
using testing::read_bytes;

// Every entry below `root`: relative path to its bytes, or to "<dir>" for a directory.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        std::string relative = entry.path().lexically_relative(root).string();
        tree[relative] = entry.is_directory() ? "<dir>" : read_bytes(entry.path());
    }
    return tree;
}

// Sets (or, given no value, unsets) an environment variable for one test and puts the old value
// back afterwards. The suite's own tests run on one thread, so changing the environment is safe
// here.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(SettingsText, NamesTheToolTwiceWithForwardSlashes) {
    EXPECT_EQ(settings_text("/opt/build/zib"),
              R"({"env":{"ZIB":"/opt/build/zib","LIVE":"/opt/build/zib live"},"hooks":{}})");
    EXPECT_EQ(settings_text(R"(C:\b\zib.exe)"),
              R"({"env":{"ZIB":"C:/b/zib.exe","LIVE":"C:/b/zib.exe live"},"hooks":{}})");
}

TEST(SetupHome, LeavesExactlyTheConfigurationTree) {
    TempDir home = setup_home();
    std::map<std::string, std::string> expected = {
        {".claude", "<dir>"},
        {".claude/settings.json", settings_text(zib_bin().string())},
        {".claude/LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})"},
        {".qel", "<dir>"},
        {".qel/last-seen-version.json", R"({"version":"1.10.14"})"},
    };
    EXPECT_EQ(tree_of(home.path()), expected);
    EXPECT_EQ(expected[".claude/LIVE_AGENT_IDS.json"].size(), 25u);
    EXPECT_EQ(expected[".qel/last-seen-version.json"].size(), 21u);
}

TEST(SetupHome, NamesAFreshDirectoryInTheSystemTempDir) {
    ScopedEnv no_scratch("TEST_TMPDIR", std::nullopt);
    TempDir home = setup_home();
    const std::filesystem::path& path = home.path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.parent_path(), std::filesystem::temp_directory_path());
    std::string name = path.filename().string();
    ASSERT_EQ(name.size(), 10u) << name;
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    for (char c : name.substr(4)) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    }
}

TEST(SetupHome, TwoHomesAreDistinctAndReleasingOneKeepsTheOther) {
    std::optional<TempDir> first(setup_home());
    TempDir second = setup_home();
    std::filesystem::path first_path = first->path();
    ASSERT_NE(first_path, second.path());

    first.reset();
    EXPECT_FALSE(std::filesystem::exists(first_path));
    EXPECT_TRUE(std::filesystem::exists(second.path() / ".qel" / "last-seen-version.json"));
}

TEST(SetupHome, ReleaseRemovesEverythingAddedButNothingOutside) {
    TempDir outside = TempDir::create();
    write_file(outside.path() / "keep", "kept");
    std::filesystem::path path;
    {
        TempDir home = setup_home();
        path = home.path();
        create_dirs(path / ".qel" / "zibery" / "agent" / "inbox");
        write_file(path / ".qel" / "zibery" / "agent" / "inbox" / "1-1.msg", "body");
        std::filesystem::create_symlink(outside.path(), path / "link-out");
        std::filesystem::create_symlink(outside.path() / "keep", path / "file-link-out");
        // Directories without write or read permission still go (the tool may leave such
        // things), and so does a home that lost its own write permission. As root this passes
        // regardless: suite_fixtures_test_unprivileged runs it as an ordinary user.
        create_dirs(path / "locked" / "sub");
        write_file(path / "locked" / "sub" / "file", "x");
        std::filesystem::permissions(path / "locked", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
        create_dirs(path / "unlisted");
        write_file(path / "unlisted" / "file", "x");
        std::filesystem::permissions(path / "unlisted", std::filesystem::perms::none);
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(read_bytes(outside.path() / "keep"), "kept");
}

TEST(SetupHome, ReleaseAfterAFailureRemovesTheHome) {
    std::filesystem::path path;
    std::string message = failure_message([&] {
        TempDir home = setup_home();
        path = home.path();
        runner::fail("a check failed");
    });
    EXPECT_EQ(message, "a check failed");
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDir, ResolvesARelativeTmpdirAgainstTheWorkingDirectory) {
    ScopedEnv no_scratch("TEST_TMPDIR", std::nullopt);
    TempDir base = TempDir::create();
    create_dirs(base.path() / "relative-tmp");
    std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(base.path());
    std::optional<std::filesystem::path> created;
    {
        ScopedEnv tmpdir("TMPDIR", "relative-tmp");
        TempDir dir = TempDir::create();
        created = dir.path();
    }
    std::filesystem::current_path(old_cwd);
    EXPECT_TRUE(created->is_absolute());
    EXPECT_EQ(created->parent_path(), base.path() / "relative-tmp");
}

// A test runner's scratch directory for the test (TEST_TMPDIR) takes the place of TMPDIR; an
// empty one counts as unset.
TEST(TempDir, IsMadeInTheScratchDirectoryWhenOneIsGiven) {
    TempDir base = TempDir::create();
    create_dirs(base.path() / "scratch");
    create_dirs(base.path() / "tmp");
    std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(base.path());
    ScopedEnv tmpdir("TMPDIR", (base.path() / "tmp").string());
    struct Case {
        std::optional<std::string> scratch;
        std::filesystem::path parent;
    };
    for (const Case& c : {
             Case{(base.path() / "scratch").string(), base.path() / "scratch"},
             Case{"scratch", base.path() / "scratch"},
             Case{"", base.path() / "tmp"},
             Case{std::nullopt, base.path() / "tmp"},
         }) {
        ScopedEnv scratch("TEST_TMPDIR", c.scratch);
        TempDir home = setup_home();
        EXPECT_EQ(home.path().parent_path(), c.parent) << c.scratch.value_or("(unset)");
        EXPECT_TRUE(path_exists(home.path() / ".claude" / "settings.json"));
    }
    std::filesystem::current_path(old_cwd);
}

TEST(TempDir, FailsWithTheCauseWhenTheScratchDirectoryIsMissing) {
    TempDir base = TempDir::create();
    ScopedEnv scratch("TEST_TMPDIR", (base.path() / "missing").string());
    std::string message = failure_message([] { setup_home(); });
    EXPECT_NE(message.find("failed to create temporary directory " +
                           (base.path() / "missing").string() + "/.tmp"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

TEST(TempDir, FailsWithTheCauseWhenTheTempDirIsUnusable) {
    ScopedEnv no_scratch("TEST_TMPDIR", std::nullopt);
    TempDir base = TempDir::create();
    write_file(base.path() / "not-a-dir", "");
    ScopedEnv tmpdir("TMPDIR", (base.path() / "not-a-dir").string());
    std::string message = failure_message([] { TempDir::create(); });
    EXPECT_NE(message.find("temporary directory"), std::string::npos) << message;
    EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
}

}  // namespace
}  // namespace hook_chain
