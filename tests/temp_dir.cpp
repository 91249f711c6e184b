// Names come from a per-thread generator seeded from the system's entropy, and a directory is
// created only by a mkdir() that did not find the name taken, so tests on parallel threads (and
// in parallel processes) never share a directory.
#include "temp_dir.h"

#include <errno.h>
#include <stdlib.h>

#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "kept_homes.h"
#include "runner/assertions.h"
#include "temp_dir_registry.h"

namespace hook_chain {
namespace {

// Six draws from 62 characters give about 57 billion names. A clash is unlikely but possible, and
// it is left to create() to notice it.
std::string random_name() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // Both bounds are inclusive, so the last index is 61 for the 62 characters.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        name += alphabet[pick(generator)];
    }
    return name;
}

std::filesystem::path system_temp_dir() {
    std::error_code error;
    std::filesystem::path dir;
    if (const char* scratch = getenv("TEST_TMPDIR"); scratch != nullptr && *scratch != '\0') {
        dir = scratch;
    } else {
        dir = std::filesystem::temp_directory_path(error);
        if (error) {
            runner::fail("failed to find the temporary directory: " + error.message());
        }
    }
    // Makes the path independent of later changes of the working directory, since the destructor
    // uses it again much later.
    dir = std::filesystem::absolute(dir, error);
    if (error) {
        runner::fail("failed to resolve the temporary directory: " + error.message());
    }
    return dir;
}

}  // namespace

TempDir TempDir::create() {
    std::filesystem::path parent = system_temp_dir();
    // Only EEXIST goes round again with a new name. Each other error would most likely meet the
    // next name too, so it fails the test at once.
    for (;;) {
        std::filesystem::path candidate = parent / random_name();
        const int error = live_temp_dirs().create(candidate);
        if (error == 0) {
            return TempDir(std::move(candidate));
        }
        if (error == ECANCELED) {
            runner::fail("failed to create temporary directory " + candidate.string() +
                         ": the test process is ending");
        }
        if (error != EEXIST) {
            runner::fail("failed to create temporary directory " + candidate.string() + ": " +
                         std::strerror(error));
        }
    }
}

// A moved-from path has an unspecified value, so it is cleared explicitly: the empty path is what
// tells the other handle's destructor that it owns nothing. The exception count is carried over,
// not taken afresh, so it still refers to the moment of creation.
TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)),
      keep_dir_(std::move(other.keep_dir_)),
      exceptions_at_creation_(other.exceptions_at_creation_) {
    other.path_.clear();
}

TempDir::~TempDir() {
    if (path_.empty()) {
        return;
    }
    // Comparing with the count at creation, not with zero, keeps a handle made during unwinding
    // correct: made with one exception in flight and released normally with the same one, 1 > 1 is
    // false and the directory is removed.
    if (!keep_dir_.empty() && std::uncaught_exceptions() > exceptions_at_creation_) {
        keep_failed_home(path_, keep_dir_);
        return;
    }
    live_temp_dirs().remove(path_);
}

}  // namespace hook_chain
