/*
 * Exercises remove_tree on real directories: restrictive permissions, symbolic links, a root that
 * is a file, a link or missing, and a writer running at the same time. Each test builds its tree
 * inside a TempDir and checks both the returned value and what is left on disk. Existence is
 * checked through symlink_status where a link could mislead, because a plain exists() follows the
 * link and reports a dangling one as absent.
 */
#include "tree_removal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "file_ops.h"
#include "suite_test_support.h"
#include "temp_dir.h"

namespace hook_chain {
namespace {

namespace fs = std::filesystem;
using testing::read_bytes;

// Reads the mode of the path itself, not that of a link's target.
fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions();
}

// Permissions are not checked for root; suite_fixtures_test_unprivileged runs this as nobody.
TEST(RemoveTree, RemovesDirectoriesWhateverTheirPermissions) {
    TempDir base = TempDir::create();
    const fs::path root = base.path() / "tree";
    create_dirs(root / "no-read" / "deep");
    write_file(root / "no-read" / "deep" / "file", "x");
    create_dirs(root / "no-write" / "sub");
    write_file(root / "no-write" / "file", "x");
    create_dirs(root / "nothing");
    write_file(root / "nothing" / "file", "x");
    write_file(root / "unreadable-file", "x");
    // Permissions are cut back only once the tree is filled, since creating entries needs write
    // and search on their directory. Each directory lacks something different: read, write, or all
    // three.
    fs::permissions(root / "no-read", fs::perms::owner_write | fs::perms::owner_exec);
    fs::permissions(root / "no-write", fs::perms::owner_read | fs::perms::owner_exec);
    fs::permissions(root / "nothing", fs::perms::none);
    // Unlinking a file depends on the directory that holds it, so the file's own mode of 0 should
    // not matter.
    fs::permissions(root / "unreadable-file", fs::perms::none);
    fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);

    EXPECT_TRUE(remove_tree(root));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
}

TEST(RemoveTree, RemovesLinksWithoutFollowingThemOrChangingTheirTargets) {
    TempDir outside = TempDir::create();
    create_dirs(outside.path() / "closed");
    write_file(outside.path() / "closed" / "keep", "kept");
    // Without owner write, a permission change that went through the link would show, as
    // remove_tree adds the missing owner bits to directories it empties.
    fs::permissions(outside.path() / "closed", fs::perms::owner_read | fs::perms::owner_exec);
    const fs::perms closed_mode = mode_of(outside.path() / "closed");

    TempDir base = TempDir::create();
    const fs::path root = base.path() / "tree";
    create_dirs(root);
    fs::create_symlink(outside.path() / "closed", root / "dir-link");
    fs::create_symlink(outside.path() / "closed" / "keep", root / "file-link");
    // A lookup that followed this link would find nothing and could leave the link behind.
    fs::create_symlink(outside.path() / "nowhere", root / "dangling-link");

    EXPECT_TRUE(remove_tree(root));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
    EXPECT_EQ(read_bytes(outside.path() / "closed" / "keep"), "kept");
    EXPECT_EQ(mode_of(outside.path() / "closed"), closed_mode);
}

TEST(RemoveTree, RemovesAFileOrALinkGivenAsTheRootAndReportsAMissingPathAsGone) {
    TempDir base = TempDir::create();
    write_file(base.path() / "file", "x");
    create_dirs(base.path() / "target");
    fs::create_symlink(base.path() / "target", base.path() / "link");

    EXPECT_TRUE(remove_tree(base.path() / "file"));
    EXPECT_TRUE(remove_tree(base.path() / "link"));
    EXPECT_TRUE(fs::is_directory(base.path() / "target"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(base.path() / "link")));
    // The two calls reach "gone" by different ways: here the parent opens and the entry is not
    // found, while below opening the parent itself fails with ENOENT.
    EXPECT_TRUE(remove_tree(base.path() / "missing"));
    EXPECT_TRUE(remove_tree(base.path() / "missing-parent" / "x"));
}

// A tool that outlives its test may still be adding files while the home is removed.
TEST(RemoveTree, WinsAgainstAWriterThatKeepsAddingFiles) {
    TempDir base = TempDir::create();
    const fs::path root = base.path() / "tree";
    create_dirs(root / "perch");
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop; ++i) {
            const fs::path file = root / "perch" / ("busy-" + std::to_string(i));
            // O_CREAT makes the file but not its directory, so once "perch" is removed each open
            // fails and the writer cannot bring the tree back.
            int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            if (fd >= 0) {
                close(fd);
            }
        }
    });
    // Let the writer fill the directory a little first.
    while (std::distance(fs::directory_iterator(root / "perch"), fs::directory_iterator()) < 50) {
        std::this_thread::yield();
    }
    // The writer is still running here. A file that appears after the directory was listed makes
    // its removal fail, and remove_tree then needs another round.
    const bool removed = remove_tree(root);
    // The thread is stopped and joined before the checks and before the locals it uses by
    // reference go away; destroying a joinable std::thread would end the process.
    stop = true;
    writer.join();
    EXPECT_TRUE(removed);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root)));
}

}  // namespace
}  // namespace hook_chain
