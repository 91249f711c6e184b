// The temporary directories of the test process that exist right now. Each one is made and
// removed through this registry, so that when the process has to end while tests are still
// running (a signal, or the run stopping early), whatever those tests left can be removed in one
// sweep that no test can slip a new directory past.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>

namespace hook_chain {

class TempDirRegistry {
  public:
    // Makes the directory `path` (mode 0700) and records it. Returns 0, the errno of the mkdir
    // that failed, or ECANCELED when the registry is closed, in which case nothing is made.
    int create(const std::filesystem::path& path);

    // Makes `path` with every missing parent, as std::filesystem::create_directories does, while
    // the registry is open; every directory the suite makes goes through here, so that once the
    // registry is closed no test can make one again, not even a removed home below the path.
    // Returns 0, the errno of the failure, or ECANCELED when the registry is closed.
    int create_directories(const std::filesystem::path& path);

    // Removes the recorded directory `path` with everything in it, then forgets it. A path that
    // is not recorded (a sweep took it already) is left alone.
    void remove(const std::filesystem::path& path);

    // Hands the recorded directory `path` to `move` (which takes it elsewhere, or not), removes
    // whatever is left at `path`, then forgets it. `move` runs under the registry's lock, so that
    // no sweep removes the tree half-way through a copy. Returns false, and calls nothing, when
    // `path` is not recorded (a sweep took it already).
    bool move_out(const std::filesystem::path& path, const std::function<void()>& move);

    // Removes every recorded directory and closes the registry: no directory is made through it
    // from then on. Safe to call again.
    void close_and_remove_all();

    bool is_recorded(const std::filesystem::path& path) const;

  private:
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> live_;
    bool closed_ = false;
};

// The process's registry, through which every TempDir goes. Never destroyed, so that it can be
// used on the way out of the process while threads still run.
TempDirRegistry& live_temp_dirs();

}  // namespace hook_chain
