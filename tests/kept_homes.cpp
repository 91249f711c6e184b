// A kept home is claimed by a mkdir() that did not find its name taken, then the home is renamed
// onto that empty directory: two failing tests of one name, in one process or in two, never
// share a place, and a name that exists is never written into.
#include "kept_homes.h"

#include <errno.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <system_error>

#include "temp_dir_registry.h"
#include "tree_removal.h"

namespace hook_chain {
namespace {

std::mutex names_lock;
std::vector<std::string>* suite_names = new std::vector<std::string>;

// Linux's limit on a thread's name, without the terminating zero.
constexpr std::size_t kThreadNameBytes = 15;

std::string path_component(std::string name) {
    for (char& c : name) {
        if (c == '/' || c == '\0') {
            c = '_';
        }
    }
    if (name.empty() || name.front() == '.') {
        name.insert(0, "_");
    }
    return name;
}

[[noreturn]] void fail_keeping(const std::string& what, const std::error_code& error) {
    throw KeepError(what + ": " + error.message());
}

[[noreturn]] void fail_keeping(const std::string& what, int error) {
    fail_keeping(what, std::error_code(error, std::generic_category()));
}

// Makes the first free one of <keep_dir>/<name>, <name>.1, <name>.2, ...
std::filesystem::path claim_place(const std::filesystem::path& keep_dir, const std::string& name) {
    std::error_code error;
    std::filesystem::create_directories(keep_dir, error);
    if (error) {
        fail_keeping("failed to create " + keep_dir.string(), error);
    }
    for (unsigned number = 0;; ++number) {
        std::filesystem::path place =
            keep_dir / (number == 0 ? name : name + "." + std::to_string(number));
        if (::mkdir(place.c_str(), 0700) == 0) {
            return place;
        }
        if (errno != EEXIST) {
            fail_keeping("failed to create " + place.string(), errno);
        }
    }
}

}  // namespace

void set_suite_tests(const std::vector<runner::TestDescriptor>& tests) {
    std::vector<std::string> names;
    for (const runner::TestDescriptor& test : tests) {
        names.push_back(test.name);
    }
    std::lock_guard<std::mutex> hold(names_lock);
    *suite_names = std::move(names);
}

std::string test_name_for(std::string_view thread_name, const std::vector<std::string>& names) {
    const std::string* found = nullptr;
    for (const std::string& name : names) {
        const bool matches = thread_name.size() < kThreadNameBytes
                                 ? name == thread_name
                                 : std::string_view(name).starts_with(thread_name);
        if (matches) {
            if (found != nullptr) {
                found = nullptr;  // two tests share the cut name: only the thread's name is sure
                break;
            }
            found = &name;
        }
    }
    return path_component(found != nullptr ? *found : std::string(thread_name));
}

std::string current_test_name() {
    char thread_name[kThreadNameBytes + 1] = {};
    if (::pthread_getname_np(::pthread_self(), thread_name, sizeof thread_name) != 0) {
        thread_name[0] = '\0';
    }
    std::lock_guard<std::mutex> hold(names_lock);
    return test_name_for(thread_name, *suite_names);
}

std::filesystem::path keep_tree(const std::filesystem::path& home,
                                const std::filesystem::path& keep_dir, const std::string& name) {
    const std::filesystem::path place = claim_place(keep_dir, name);
    // Renaming onto the empty directory just claimed replaces it in one step.
    if (::rename(home.c_str(), place.c_str()) == 0) {
        return place;
    }
    if (errno != EXDEV) {
        const int error = errno;
        ::rmdir(place.c_str());
        fail_keeping("failed to move " + home.string() + " to " + place.string(), error);
    }
    std::error_code error;
    std::filesystem::copy(
        home, place,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
        error);
    if (error) {
        remove_tree(place);
        fail_keeping("failed to copy " + home.string() + " to " + place.string(), error);
    }
    return place;
}

void keep_failed_home(const std::filesystem::path& home, const std::filesystem::path& keep_dir) {
    try {
        const std::string name = current_test_name();
        std::string report;
        const bool recorded = live_temp_dirs().move_out(home, [&] {
            try {
                report = "sandbox home kept at " + keep_tree(home, keep_dir, name).string() + "\n";
            } catch (const KeepError& error) {
                report = "sandbox home not kept: " + std::string(error.what()) + "\n";
            }
        });
        if (recorded) {
            std::cout << report << std::flush;
        }
    } catch (...) {
        // Out of memory on the way out of a failing test: the home is removed as usual.
        live_temp_dirs().remove(home);
    }
}

}  // namespace hook_chain
