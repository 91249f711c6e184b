// The files a test launcher names in the environment (the shard status file, the JUnit file, the
// premature-exit marker) are written as a careful program writes a file it was told to: only a
// regular file, reached through symbolic links as any writer reaches it, and never by an open that
// could wait (a FIFO with no reader) or reach a device.
#pragma once

#include <string>
#include <string_view>

namespace runner {

// A file that a launcher's setting names. Every function here throws std::system_error whose text
// is one line naming the setting and the path; a path that names something other than a regular
// file has the error "not a regular file" (its own category), the others an errno.
struct LauncherFile {
    std::string setting;
    std::string path;      // as the setting gives it
    std::string resolved;  // where a writer that opens `path` arrives: the end of its links

    // "SETTING path", and " (a link to resolved)" when they differ.
    std::string describe() const;
};

// Follows the links that start at `path`. Only the last name is followed here; the directories on
// the way are the kernel's to resolve at each use. The end need not exist yet.
LauncherFile find_launcher_file(std::string_view setting, const std::string& path);

// Creates the file when missing and sets its modification time to now.
void touch_launcher_file(const LauncherFile& file);

// Creates a new, empty file. Returns false, leaving it as it is, when a regular file is already
// there.
bool create_launcher_file(const LauncherFile& file);

// Checks, before anything is written, that the file can later be replaced whole: nothing or a
// regular file is there, and a new file can be made in its directory.
void check_launcher_file_replaceable(const LauncherFile& file);

// Throws when the file is where this process's standard output or standard error goes, under any
// name: replacing it would destroy what the run writes there.
void check_not_own_stream(const LauncherFile& file);

// Throws when something other than a regular file is at `path` (not followed if it is a link);
// the text begins with `what`.
void check_regular_or_absent(const std::string& what, const std::string& path);

// A new, empty, hidden file in the directory of `path`, so that renaming it to `path` stays within
// one file system. Throws std::system_error naming `path`.
struct TemporaryFile {
    int fd;
    std::string path;
};
TemporaryFile create_temporary_beside(const std::string& path);

}  // namespace runner
