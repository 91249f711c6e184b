// Every step works relative to an open directory (fstatat, openat, unlinkat) and opens with
// O_NOFOLLOW, so a symbolic link inside the tree is removed as a link and nothing outside the
// tree is touched. Only directories inside the tree have their permissions changed; the parent of
// the tree's root is left as it is.
#include "tree_removal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace hook_chain {
namespace {

// How often the whole tree is gone over while entries keep appearing, and the pause between.
constexpr int kRounds = 50;
constexpr std::chrono::milliseconds kPause(2);

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

std::vector<std::string> entry_names(int dir) {
    std::vector<std::string> names;
    // fdopendir takes over the descriptor it is given, so it gets a copy of ours.
    int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        return names;
    }
    DIR* stream = fdopendir(copy);
    if (stream == nullptr) {
        close(copy);
        return names;
    }
    while (const dirent* entry = readdir(stream)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    }
    closedir(stream);
    return names;
}

void remove_entry(int parent, const char* name) {
    struct stat metadata;
    if (fstatat(parent, name, &metadata, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (!S_ISDIR(metadata.st_mode)) {
        unlinkat(parent, name, 0);
        return;
    }
    // Listing needs read, removing entries needs write and search; only the owner (or root) can
    // grant them, which is the case for everything the tests and the tool made.
    if ((metadata.st_mode & S_IRWXU) != S_IRWXU) {
        fchmodat(parent, name, (metadata.st_mode & 07777) | S_IRWXU, 0);
    }
    Fd dir(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() >= 0) {
        for (const std::string& entry : entry_names(dir.get())) {
            remove_entry(dir.get(), entry.c_str());
        }
    }
    unlinkat(parent, name, AT_REMOVEDIR);
}

}  // namespace

bool remove_tree(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    std::filesystem::path parent_path = path.parent_path();
    if (parent_path.empty()) {
        parent_path = ".";
    }
    Fd parent(open(parent_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (parent.get() < 0) {
        return errno == ENOENT;
    }
    for (int round = 0; round < kRounds; ++round) {
        remove_entry(parent.get(), name.c_str());
        struct stat metadata;
        if (fstatat(parent.get(), name.c_str(), &metadata, AT_SYMLINK_NOFOLLOW) != 0 &&
            errno == ENOENT) {
            return true;
        }
        std::this_thread::sleep_for(kPause);
    }
    return false;
}

}  // namespace hook_chain
