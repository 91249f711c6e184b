// Keeping the sandbox home of a failed test for a look afterwards: moved out of the temporary
// directory into <keep dir>/<test name>/, or <test name>.1, .2, ... when that name is taken, so
// that the temporary directory is left as clean as when homes are removed.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "runner/test_descriptor.h"

namespace hook_chain {

// The full names of the suite's tests. The runner names each test's thread after its test, but
// the system cuts a thread's name to 15 bytes; these turn the cut name back into the whole one.
void set_suite_tests(const std::vector<runner::TestDescriptor>& tests);

// The test whose thread calls this: the one suite test whose name the thread's name begins (or
// is), else the thread's name itself, made safe as one path component.
std::string current_test_name();
std::string test_name_for(std::string_view thread_name, const std::vector<std::string>& names);

// Why a home could not be kept: what failed, the path and the system's reason.
class KeepError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Moves the directory `home` into a fresh directory `keep_dir`/`name`[.<n>], creating `keep_dir`
// as needed; across file systems it copies, then leaves `home` for the caller to remove. Returns
// where the home went; throws KeepError, and then leaves no partial copy behind.
std::filesystem::path keep_tree(const std::filesystem::path& home,
                                const std::filesystem::path& keep_dir, const std::string& name);

// For a sandbox home released while its test fails: keeps it in `keep_dir` under the calling
// test's name and writes where to standard output, so that the test's report names the place;
// on failure it writes why, and the home is removed. Throws nothing.
void keep_failed_home(const std::filesystem::path& home, const std::filesystem::path& keep_dir);

}  // namespace hook_chain
