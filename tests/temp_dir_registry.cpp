// One lock covers making, removing and sweeping, and a directory is recorded in the same step that
// makes it: a sweep therefore never misses a directory that exists, and never races a test that
// is removing its own.
#include "temp_dir_registry.h"

#include <errno.h>
#include <sys/stat.h>

#include "tree_removal.h"

namespace hook_chain {

int TempDirRegistry::create(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return ECANCELED;
    }
    if (mkdir(path.c_str(), 0700) != 0) {
        return errno;
    }
    live_.insert(path);
    return 0;
}

int TempDirRegistry::create_directories(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) {
        return ECANCELED;
    }
    std::error_code error;
    std::filesystem::create_directories(path, error);
    return error.value();
}

void TempDirRegistry::remove(const std::filesystem::path& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_.erase(path) != 0) {
        remove_tree(path);
    }
}

bool TempDirRegistry::move_out(const std::filesystem::path& path,
                               const std::function<void()>& move) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (live_.count(path) == 0) {
        return false;
    }
    try {
        move();
    } catch (...) {
        remove_tree(path);
        live_.erase(path);
        throw;
    }
    remove_tree(path);
    live_.erase(path);
    return true;
}

void TempDirRegistry::close_and_remove_all() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    for (const std::filesystem::path& path : live_) {
        remove_tree(path);
    }
    live_.clear();
}

bool TempDirRegistry::is_recorded(const std::filesystem::path& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return live_.count(path) != 0;
}

TempDirRegistry& live_temp_dirs() {
    static TempDirRegistry* registry = new TempDirRegistry;
    return *registry;
}

}  // namespace hook_chain
