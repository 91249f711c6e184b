/*
 * Checks that the registry makes, forgets and sweeps directories as recorded, and that TempDir
 * goes through the process-wide one. The first two tests use a registry of their own inside a
 * TempDir, so closing it leaves the process's registry open for other tests.
 */
#include "temp_dir_registry.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <optional>

#include "file_ops.h"
#include "temp_dir.h"

namespace hook_chain {
namespace {

namespace fs = std::filesystem;

TEST(TempDirRegistry, ASweepRemovesEveryLiveDirectoryAndRefusesNewOnes) {
    TempDir base = TempDir::create();
    TempDirRegistry registry;
    const fs::path first = base.path() / "first";
    const fs::path second = base.path() / "second";
    ASSERT_EQ(registry.create(first), 0);
    ASSERT_EQ(registry.create(second), 0);
    create_dirs(second / ".qel" / "zibery");
    write_file(second / ".qel" / "zibery" / "spool.db", "x");
    // A refused create leaves the earlier record in place, so the sweep below still removes this
    // directory.
    EXPECT_EQ(registry.create(first), EEXIST);

    registry.close_and_remove_all();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_FALSE(fs::exists(second));
    EXPECT_FALSE(registry.is_recorded(first));

    EXPECT_EQ(registry.create(base.path() / "third"), ECANCELED);
    EXPECT_FALSE(fs::exists(base.path() / "third"));
    registry.close_and_remove_all();  // a second sweep is harmless
}

TEST(TempDirRegistry, RemovesOnlyWhatItStillRecords) {
    TempDir base = TempDir::create();
    TempDirRegistry registry;
    const fs::path dir = base.path() / "dir";
    ASSERT_EQ(registry.create(dir), 0);
    registry.remove(dir);
    EXPECT_FALSE(fs::exists(dir));

    // Once forgotten, the same path made by someone else is not the registry's to remove.
    create_dirs(dir);
    registry.remove(dir);
    EXPECT_TRUE(fs::is_directory(dir));

    // Only the last component is made, so a missing parent is an error here, unlike in
    // create_directories.
    EXPECT_EQ(registry.create(base.path() / "missing" / "dir"), ENOENT);
}

TEST(TempDir, IsRecordedInTheProcessRegistryForItsLifetime) {
    std::optional<TempDir> dir(TempDir::create());
    const fs::path path = dir->path();
    EXPECT_TRUE(live_temp_dirs().is_recorded(path));
    // Runs the destructor while the test goes on, so that its effect can be checked.
    dir.reset();
    EXPECT_FALSE(live_temp_dirs().is_recorded(path));
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace hook_chain
