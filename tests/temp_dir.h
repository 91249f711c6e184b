// A freshly created temporary directory that is removed, with everything in it, when its handle
// goes away: on a normal return and on a failure alike. Every one is recorded in the process's
// registry (temp_dir_registry.h) for as long as it exists, so that it is removed too when the
// process ends before its handle goes away.
#pragma once

#include <exception>
#include <filesystem>

namespace hook_chain {

class TempDir {
  public:
    // Creates `.tmp` followed by six random letters and digits in the temporary directory:
    // $TEST_TMPDIR when set and not empty (a test runner's scratch directory for this test),
    // else $TMPDIR, else /tmp; a relative one is made absolute against the working directory. A
    // name that is taken is never reused: another one is drawn. Fails the calling test on any
    // other error, and once the process has begun removing its temporary directories on its way
    // out.
    static TempDir create();

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Removes the tree whatever permissions were left on its directories (tree_removal.h).
    // Errors while removing are ignored: a test's outcome does not depend on its clean-up.
    ~TempDir();

    // Absolute.
    const std::filesystem::path& path() const { return path_; }

    // From now on, a handle released while an exception leaves its owner's scope (its test is
    // failing) moves the directory into `keep_dir` under the test's name (kept_homes.h) instead of
    // removing it. A handle released on a normal return is removed as always.
    void keep_on_failure_in(std::filesystem::path keep_dir) { keep_dir_ = std::move(keep_dir); }

  private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
    std::filesystem::path keep_dir_;  // empty: never kept
    // Exceptions in flight when the handle was made; more at its release means a failure.
    int exceptions_at_creation_ = std::uncaught_exceptions();
};

}  // namespace hook_chain
