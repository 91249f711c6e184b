/*
 * These tests follow a sandbox home from creation to release: its exact contents, the directory it
 * is made in, and what is left of it after a passing or a failing test. Small helpers list a tree
 * and change environment variables for one scope. The kept-homes tests run through release_home,
 * which installs settings, runs a body on a named thread and gathers what its release printed and
 * left behind. Environment, working directory, installed settings and captured output belong to
 * the whole process, so a test that changes them must put them back for the next one.
 */
#include "sandbox_home.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "file_ops.h"
#include "hook_driver.h"
#include "kept_homes.h"
#include "runner/assertions.h"
#include "suite_settings.h"
#include "suite_test_support.h"
#include "tree_removal.h"

namespace hook_chain {
namespace {

using testing::failure_message;
using testing::read_bytes;

// Every entry below `root`: relative path to its bytes, or to "<dir>" for a directory.
std::map<std::string, std::string> tree_of(const std::filesystem::path& root) {
    std::map<std::string, std::string> tree;
    // The iterator gives entries in no fixed order; the map sorts them by path, so two trees
    // compare equal whatever order the file system lists them in.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        // Works on the path text alone: with root /tmp/x, the entry /tmp/x/.qel/a becomes
        // ".qel/a".
        std::string relative = entry.path().lexically_relative(root).string();
        // Directories get a marker instead of being skipped, so a stray empty directory also shows
        // up as a difference.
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
        // The old value is copied into a string before anything changes, because the pointer from
        // getenv may stop being valid once the variable is set again.
        if (const char* old = getenv(name)) {
            old_ = old;
        }
        // No value and an empty value are different requests: the first removes the variable, the
        // second sets it to "".
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Objects in nested scopes are destroyed in reverse order, so two changes to the same variable
    // unwind to the value that was there before the first.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    // Only the pointer is kept, so the name must outlive this object; the callers here pass string
    // literals.
    const char* name_;
    // Empty when the variable was not set at all, which makes the destructor unset it rather than
    // leave an empty string behind.
    std::optional<std::string> old_;
};

TEST(SettingsText, NamesTheToolTwiceWithForwardSlashes) {
    EXPECT_EQ(settings_text("/opt/build/zib"),
              R"({"env":{"ZIB":"/opt/build/zib","LIVE":"/opt/build/zib live"},"hooks":{}})");
    // Left as it was, the \b in this path would be read as a backspace by a JSON parser; as
    // C:/b/zib.exe it needs no escaping.
    EXPECT_EQ(settings_text(R"(C:\b\zib.exe)"),
              R"({"env":{"ZIB":"C:/b/zib.exe","LIVE":"C:/b/zib.exe live"},"hooks":{}})");
}

TEST(SetupHome, LeavesExactlyTheConfigurationTree) {
    TempDir home = setup_home();
    // The whole tree is compared at once, so an extra entry fails the test just as a missing or
    // altered one does.
    std::map<std::string, std::string> expected = {
        {".claude", "<dir>"},
        {".claude/settings.json", settings_text(zib_bin().string())},
        {".claude/LIVE_AGENT_IDS.json", R"({"ids":[],"last_used":""})"},
        {".qel", "<dir>"},
        {".qel/last-seen-version.json", R"({"version":"1.10.14"})"},
    };
    EXPECT_EQ(tree_of(home.path()), expected);
    // The sizes pin the expected texts themselves: 25 and 21 bytes leave no room for a trailing
    // newline.
    EXPECT_EQ(expected[".claude/LIVE_AGENT_IDS.json"].size(), 25u);
    EXPECT_EQ(expected[".qel/last-seen-version.json"].size(), 21u);
}

TEST(SetupHome, NamesAFreshDirectoryInTheSystemTempDir) {
    // TEST_TMPDIR would win over the system's temporary directory, so it has to be out of the way
    // for the parent check below.
    ScopedEnv no_scratch("TEST_TMPDIR", std::nullopt);
    TempDir home = setup_home();
    const std::filesystem::path& path = home.path();
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.parent_path(), std::filesystem::temp_directory_path());
    std::string name = path.filename().string();
    // Four characters of ".tmp" and six generated ones make ten. A shorter name must stop the test
    // here, since substr(4) throws when the string has fewer than four characters.
    ASSERT_EQ(name.size(), 10u) << name;
    EXPECT_EQ(name.substr(0, 4), ".tmp");
    for (char c : name.substr(4)) {
        // isalnum is undefined for negative values, which a plain char can hold; hence the cast.
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
    }
}

TEST(SetupHome, TwoHomesAreDistinctAndReleasingOneKeepsTheOther) {
    // Wrapped in an optional so that the first home can be destroyed in the middle of the test,
    // while the second is still alive.
    std::optional<TempDir> first(setup_home());
    TempDir second = setup_home();
    // Copied out because the path is still needed after reset() has destroyed its TempDir.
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
        // Removal must delete these two links themselves. Following either one would reach the
        // file outside, whose content is checked at the end.
        std::filesystem::create_symlink(outside.path(), path / "link-out");
        std::filesystem::create_symlink(outside.path() / "keep", path / "file-link-out");
        // Directories without write or read permission still go (the tool may leave such
        // things), and so does a home that lost its own write permission. As root this passes
        // regardless: suite_fixtures_test_unprivileged runs it as an ordinary user.
        create_dirs(path / "locked" / "sub");
        write_file(path / "locked" / "sub" / "file", "x");
        // Without write permission on a directory its entries cannot be unlinked, so an ordinary
        // user's removal has to change the mode before it can empty this one.
        std::filesystem::permissions(path / "locked", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_exec);
        create_dirs(path / "unlisted");
        write_file(path / "unlisted" / "file", "x");
        // With no permissions at all the directory cannot even be listed, a different obstacle
        // from the one above.
        std::filesystem::permissions(path / "unlisted", std::filesystem::perms::none);
        // This comes last: once the home is not writable, an ordinary user can add nothing more to
        // it.
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    // symlink_status does not follow links, so even a dangling link left at this path would count
    // as still existing.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_EQ(read_bytes(outside.path() / "keep"), "kept");
}

TEST(SetupHome, ReleaseAfterAFailureRemovesTheHome) {
    std::filesystem::path path;
    // The failure leaves the lambda as an exception, and unwinding destroys the home before the
    // message is returned.
    std::string message = failure_message([&] {
        TempDir home = setup_home();
        path = home.path();
        runner::fail("a check failed");
    });
    EXPECT_EQ(message, "a check failed");
    // Shows that setup_home did return a home; otherwise the next check would pass on an empty
    // path and prove nothing.
    EXPECT_FALSE(path.empty());
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(TempDir, ResolvesARelativeTmpdirAgainstTheWorkingDirectory) {
    ScopedEnv no_scratch("TEST_TMPDIR", std::nullopt);
    // Made before TMPDIR is changed, so the base itself lies in the ordinary temporary directory.
    TempDir base = TempDir::create();
    create_dirs(base.path() / "relative-tmp");
    std::filesystem::path old_cwd = std::filesystem::current_path();
    std::filesystem::current_path(base.path());
    std::optional<std::filesystem::path> created;
    {
        // The inner scope removes the new directory and restores TMPDIR while the working
        // directory is still the base, so the relative name keeps its meaning until then.
        ScopedEnv tmpdir("TMPDIR", "relative-tmp");
        TempDir dir = TempDir::create();
        created = dir.path();
    }
    // The process must leave the base before the base is removed at the end of the test.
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
    // The cases give the scratch directory as an absolute path, relative to the working directory,
    // empty, and unset. Both candidate parents exist throughout, so a wrong choice shows as a
    // wrong parent and not as a failed creation.
    for (const Case& c : {
             Case{(base.path() / "scratch").string(), base.path() / "scratch"},
             Case{"scratch", base.path() / "scratch"},
             Case{"", base.path() / "tmp"},
             Case{std::nullopt, base.path() / "tmp"},
         }) {
        // Declared before the home, so it is destroyed after it: the variable stays in force for
        // the home's whole life in this round.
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
    // The match ends at "/.tmp" because the rest of the name is generated and differs from run to
    // run.
    EXPECT_NE(message.find("failed to create temporary directory " +
                           (base.path() / "missing").string() + "/.tmp"),
              std::string::npos)
        << message;
    EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
}

TEST(TempDir, FailsWithTheCauseWhenTheTempDirIsUnusable) {
    ScopedEnv no_scratch("TEST_TMPDIR", std::nullopt);
    TempDir base = TempDir::create();
    // A regular file exists at the path but cannot hold entries, so the cause is "Not a directory"
    // and not a missing path.
    write_file(base.path() / "not-a-dir", "");
    ScopedEnv tmpdir("TMPDIR", (base.path() / "not-a-dir").string());
    std::string message = failure_message([] { TempDir::create(); });
    EXPECT_NE(message.find("temporary directory"), std::string::npos) << message;
    EXPECT_NE(message.find("Not a directory"), std::string::npos) << message;
}

TEST(KeptHomes, TheThreadsCutNameTurnsBackIntoItsTestsWholeName) {
    const std::vector<std::string> names = {"hook_check_clears_idle_ready",
                                            "hook_check_drains_pending_message", "short_test",
                                            "same_first_15_bytes_a", "same_first_15_bytes_b"};
    struct Case {
        std::string thread_name;
        std::string test_name;
    };
    // Linux keeps 15 characters of a thread name, so a name of exactly that length may have been
    // cut. "hook_check_drai" begins one suite name and is completed; "same_first_15_b" begins two
    // and stays as it is; "not_in_the_suit" begins none.
    const Case cases[] = {
        {"hook_check_drai", "hook_check_drains_pending_message"},
        {"hook_check_clea", "hook_check_clears_idle_ready"},
        {"short_test", "short_test"},
        // A shorter thread name was not cut: it must be a whole name, not a beginning.
        {"short", "short"},
        {"same_first_15_b", "same_first_15_b"},  // two candidates: only the cut name is sure
        {"not_in_the_suit", "not_in_the_suit"},
        // Made safe as one path component.
        {"a/b", "a_b"},
        {"", "_"},
        {"..", "_.."},
        {".hidden", "_.hidden"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(test_name_for(c.thread_name, names), c.test_name) << c.thread_name;
    }
}

// Everything one sandbox home's release did: where its tree went and what the test's output said.
struct Release {
    std::string output;
    std::vector<std::string> kept;  // names under the keep directory
    // True when the home is gone from the scratch directory, whether it was moved or removed. This
    // needs a scratch directory that was empty beforehand.
    bool scratch_empty = false;
};

// Runs a test body on a thread named as the runner would name it, with the suite's tests known,
// HOOK_CHAIN_KEEP_HOMES as given and a scratch directory of its own; the body makes a sandbox
// home, adds a file to it and fails or returns.
Release release_home(const std::optional<std::filesystem::path>& keep_dir, bool fails,
                     const std::filesystem::path& scratch) {
    ScopedEnv scratch_env("TEST_TMPDIR", scratch.string());
    SuiteSettings settings = suite_settings();
    SuiteSettings with_keep = settings;
    with_keep.keep_homes = keep_dir;
    // Must happen before the thread starts, as setup_home reads the installed settings when it
    // decides whether to keep the home.
    install_suite_settings(with_keep);
    runner::TestDescriptor suite_test;
    suite_test.name = "hook_check_drains_pending_message";
    set_suite_tests({suite_test});

    ::testing::internal::CaptureStdout();
    // A thread of its own lets the body carry a test's name without renaming the thread that runs
    // this suite. The name given is exactly 15 characters; a longer one would be refused, not
    // shortened.
    std::thread test([fails] {
        ::pthread_setname_np(::pthread_self(), "hook_check_drai");
        // An exception that escapes a thread's function ends the process, so the expected failure
        // is caught here. By then unwinding has already destroyed the home.
        try {
            TempDir home = setup_home();
            write_file(home.path() / "left-by-the-tool", "evidence");
            if (fails) {
                runner::fail("a check failed");
            }
        } catch (const runner::Failure&) {
        }
    });
    // Joining first guarantees that the release has finished and its output is written before the
    // capture ends.
    test.join();
    Release release;
    release.output = ::testing::internal::GetCapturedStdout();
    install_suite_settings(settings);
    set_suite_tests({});
    // The keep directory may not exist, for example after a passing test, and iterating over a
    // missing directory would throw.
    if (keep_dir && std::filesystem::exists(*keep_dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(*keep_dir)) {
            release.kept.push_back(entry.path().filename().string());
        }
        std::sort(release.kept.begin(), release.kept.end());
    }
    release.scratch_empty = std::filesystem::is_empty(scratch);
    return release;
}

TEST(KeptHomes, OnlyAFailedTestsHomeIsKeptAndOnlyWhenAsked) {
    TempDir base = TempDir::create();
    // Neither "kept" nor "homes" is created here, so the first home to be kept needs both levels
    // made for it.
    const std::filesystem::path keep = base.path() / "kept" / "homes";
    create_dirs(base.path() / "scratch");
    const std::string name = "hook_check_drains_pending_message";
    struct Case {
        std::optional<std::filesystem::path> keep_dir;
        bool fails;
        std::vector<std::string> kept;  // after this case and those before it
        std::string output;
    };
    // The order matters, since the cases share one keep directory: the third leaves the plain name
    // there, which forces the fourth to use ".1", and the last must add nothing.
    const Case cases[] = {
        {keep, false, {}, ""},
        {std::nullopt, true, {}, ""},
        {keep, true, {name}, "sandbox home kept at " + (keep / name).string() + "\n"},
        // The name is taken: a fresh one beside it.
        {keep,
         true,
         {name, name + ".1"},
         "sandbox home kept at " + (keep / (name + ".1")).string() + "\n"},
        {keep, false, {name, name + ".1"}, ""},
    };
    for (const Case& c : cases) {
        const std::string label =
            std::string(c.keep_dir ? "keep, " : "no keep, ") + (c.fails ? "failing" : "passing");
        Release release = release_home(c.keep_dir, c.fails, base.path() / "scratch");
        EXPECT_EQ(release.output, c.output) << label;
        EXPECT_EQ(release.kept, c.kept) << label;
        EXPECT_TRUE(release.scratch_empty) << label;
    }
    // What the test and the tool left is there, the sandbox's own files too.
    EXPECT_EQ(read_bytes(keep / name / "left-by-the-tool"), "evidence");
    EXPECT_TRUE(path_exists(keep / name / ".claude" / "settings.json"));
}

TEST(KeptHomes, AHomeIsCopiedAcrossFileSystems) {
    TempDir base = TempDir::create();
    create_dirs(base.path() / "scratch");
    struct stat scratch_status {};
    struct stat shm_status {};
    // Equal device numbers would mean a plain rename could do the job. Only between two file
    // systems does rename fail, leaving copying as the way to keep the home.
    if (::stat(base.path().c_str(), &scratch_status) != 0 || ::stat("/dev/shm", &shm_status) != 0 ||
        scratch_status.st_dev == shm_status.st_dev || ::access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "no writable /dev/shm on another file system than " << base.path();
    }
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/dev/shm/kept-homes-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr) << std::strerror(errno);
    const std::filesystem::path keep = pattern;
    Release release = release_home(keep, true, base.path() / "scratch");
    const std::filesystem::path place = keep / "hook_check_drains_pending_message";
    EXPECT_EQ(release.output, "sandbox home kept at " + place.string() + "\n");
    EXPECT_EQ(read_bytes(place / "left-by-the-tool"), "evidence");
    EXPECT_TRUE(release.scratch_empty);
    // This directory lies outside the base, so releasing the base does not remove it.
    remove_tree(keep);
}

TEST(KeptHomes, AHomeThatCannotBeKeptIsRemovedAndTheReportSaysWhy) {
    TempDir base = TempDir::create();
    create_dirs(base.path() / "scratch");
    write_file(base.path() / "a-file", "");
    // A path component that is a regular file makes creation fail for root too, which a
    // permission-based obstacle would not.
    const std::filesystem::path keep = base.path() / "a-file" / "homes";
    Release release = release_home(keep, true, base.path() / "scratch");
    EXPECT_EQ(release.output,
              "sandbox home not kept: failed to create " + keep.string() + ": Not a directory\n");
    EXPECT_TRUE(release.scratch_empty);
}

}  // namespace
}  // namespace hook_chain
