// A freshly created temporary directory that is removed, with everything in it, when its handle
// goes away: on a normal return and on a failure alike.
#pragma once

#include <filesystem>

namespace hook_chain {

class TempDir {
  public:
    // Creates `.tmp` followed by six random letters and digits in the system's temporary
    // directory ($TMPDIR, made absolute against the working directory, else /tmp). A name that
    // is taken is never reused: another one is drawn. Fails the calling test on any other error.
    static TempDir create();

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&&) = delete;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Errors while removing are ignored: a test's outcome does not depend on its clean-up.
    ~TempDir();

    // Absolute.
    const std::filesystem::path& path() const { return path_; }

  private:
    explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}

    std::filesystem::path path_;
};

}  // namespace hook_chain
