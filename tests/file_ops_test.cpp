/*
 * Runs the file helpers on real files, with a fresh temporary directory for each test. Content is
 * set up with the helpers themselves, then checked through read_bytes, the standard library or the
 * helper under test. Where a call has to fail, failure_message supplies the text of the failure,
 * which is compared with the path and cause that the helper puts into it.
 */
#include "file_ops.h"

#include <gtest/gtest.h>

#include "suite_test_support.h"
#include "temp_dir.h"

namespace hook_chain {
namespace {

using testing::failure_message;
using testing::read_bytes;

// The second content is shorter on purpose: without truncation the file would read "shortger first
// content".
TEST(WriteFile, ReplacesTheWholeContent) {
    TempDir dir = TempDir::create();
    std::filesystem::path file = dir.path() / "marker";
    write_file(file, "a longer first content");
    write_file(file, "short");
    EXPECT_EQ(read_bytes(file), "short");
    // With no bytes to write, only the truncation on opening can bring the size to 0.
    write_file(file, "");
    EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// write_file does not create parents, so the missing directory makes open() itself fail.
TEST(WriteFile, FailureNamesThePathAndTheCause) {
    TempDir dir = TempDir::create();
    std::filesystem::path file = dir.path() / "missing-dir" / "file";
    EXPECT_EQ(failure_message([&] { write_file(file, "x"); }),
              "failed to write " + file.string() + ": No such file or directory");
}

TEST(CreateDirs, CreatesParentsAndFailsOnAFileInTheWay) {
    TempDir dir = TempDir::create();
    create_dirs(dir.path() / "a" / "b" / "c");
    create_dirs(dir.path() / "a" / "b" / "c");  // already there: fine
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "a" / "b" / "c"));

    write_file(dir.path() / "file", "");
    // "file" is a regular file, so nothing can be created below it. Only the start of the message
    // is compared, which leaves the system's wording of the cause open.
    std::string message = failure_message([&] { create_dirs(dir.path() / "file" / "sub"); });
    EXPECT_NE(message.find("failed to create directory " + (dir.path() / "file" / "sub").string()),
              std::string::npos)
        << message;
}

// The two links differ only in whether their target exists, and that alone decides the result,
// because stat() looks at the target and not at the link.
TEST(PathExists, FollowsLinksAndIgnoresTheType) {
    TempDir dir = TempDir::create();
    write_file(dir.path() / "file", "");
    create_dirs(dir.path() / "dir");
    std::filesystem::create_symlink(dir.path() / "file", dir.path() / "good-link");
    std::filesystem::create_symlink(dir.path() / "nowhere", dir.path() / "dangling-link");

    EXPECT_TRUE(path_exists(dir.path() / "file"));
    EXPECT_TRUE(path_exists(dir.path() / "dir"));
    EXPECT_TRUE(path_exists(dir.path() / "good-link"));
    EXPECT_FALSE(path_exists(dir.path() / "dangling-link"));
    EXPECT_FALSE(path_exists(dir.path() / "nothing"));
}

TEST(ReadUtf8File, ReturnsTheBytesOfValidText) {
    TempDir dir = TempDir::create();
    // The bytes c3 a9 are one character in UTF-8, so this shows that text beyond ASCII comes back
    // unchanged.
    write_file(dir.path() / "cache", "s\xc3\xa9ssion\tagent\n");
    EXPECT_EQ(read_utf8_file(dir.path() / "cache"), "s\xc3\xa9ssion\tagent\n");
}

TEST(ReadUtf8File, FailsOnInvalidTextAndOnAMissingFile) {
    TempDir dir = TempDir::create();
    std::filesystem::path cache = dir.path() / "cache";
    // The byte ff occurs nowhere in valid UTF-8. The space after it also ends the hex escape;
    // without it the letters "cac" would be read as further hex digits.
    write_file(cache, "test-session\xff cache-agent");
    EXPECT_EQ(failure_message([&] { read_utf8_file(cache); }),
              "failed to read " + cache.string() + ": stream did not contain valid UTF-8");

    std::filesystem::path missing = dir.path() / "missing";
    EXPECT_EQ(failure_message([&] { read_utf8_file(missing); }),
              "failed to read " + missing.string() + ": No such file or directory");
}

TEST(CountEntriesWithExtension, CountsExactlyTheNamesWhoseLastExtensionMatches) {
    TempDir dir = TempDir::create();
    const std::filesystem::path inbox = dir.path() / "inbox";
    create_dirs(inbox);
    struct Entry {
        const char* name;
        bool is_dir;
        bool counted;
    };
    // The comparison is exact and respects case. Five of these twelve names count; "note.msg.bak"
    // does not, since its last extension is "bak", and "msg" has no dot at all.
    const Entry entries[] = {
        {"1700000000000000000-99999.msg", false, true},
        {"renamed.msg", false, true},
        {"archive.tar.msg", false, true},
        {"folder.msg", true, true},  // the type is not examined
        {"..msg", false, true},      // the last dot is not the first character
        {"LOUD.MSG", false, false},
        {"mixed.Msg", false, false},
        {".msg", false, false},  // a leading dot alone is no extension
        {"note.txt", false, false},
        {"note.msg.bak", false, false},
        {"msg", false, false},
        {"trailing.", false, false},
    };
    // Summed from the table, so a new row needs no change to a separate total.
    std::size_t expected = 0;
    for (const Entry& entry : entries) {
        if (entry.is_dir) {
            create_dirs(inbox / entry.name);
        } else {
            write_file(inbox / entry.name, "");
        }
        expected += entry.counted ? 1 : 0;
    }
    EXPECT_EQ(count_entries_with_extension(inbox, "msg"), expected);
}

TEST(CountEntriesWithExtension, FailsWhenTheDirectoryCannotBeListed) {
    TempDir dir = TempDir::create();
    std::filesystem::path missing = dir.path() / "inbox";
    EXPECT_EQ(failure_message([&] { count_entries_with_extension(missing, "msg"); }),
              "failed to list " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace hook_chain
