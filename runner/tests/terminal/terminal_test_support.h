// Helpers shared by the terminal tests: temporary directories, files, the compiled fixture
// entries (TERMINFO_FIXTURES, compiled by tic before the tests run) and a fake environment.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "base/environment.h"

namespace runner::terminal_test {

// Gives the terminal tests files to work on and an environment they control. A TempDir owns a
// fresh directory for as long as the object lives. install_fixture joins the other file helpers:
// fixture() finds a compiled entry, read_file loads its bytes and write_file stores them where a
// test wants them. fake_environment stands apart and touches neither files nor the process
// environment.
class TempDir {
  public:
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string; it holds the real path afterwards.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "terminal-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same directory a second time, while the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::filesystem::path fixture(const std::string& name) {
    // Entries sit in a directory named after their first letter: "runner-wide" is found at
    // r/runner-wide.
    return std::filesystem::path(TERMINFO_FIXTURES) / name.substr(0, 1) / name;
}

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // Buffered bytes may fail to reach the file only at the flush, so the stream is tested after
    // it.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Copies a compiled fixture into `directory`/`subdirectory`/`name`.
inline void install_fixture(const std::string& fixture_name, const std::filesystem::path& directory,
                            const std::string& subdirectory, const std::string& name) {
    write_file(directory / subdirectory / name, read_file(fixture(fixture_name)));
}

inline Environment fake_environment(std::map<std::string, std::string> settings) {
    // The lambda owns the settings, so it may outlive the caller's map. An unset name gives
    // nullopt, while a name set to "" gives an empty string.
    return [settings = std::move(settings)](std::string_view name) -> std::optional<std::string> {
        auto found = settings.find(std::string(name));
        if (found == settings.end()) {
            return std::nullopt;
        }
        return found->second;
    };
}

}  // namespace runner::terminal_test
