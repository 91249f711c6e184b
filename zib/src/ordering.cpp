// Telling a file system that orders data before names from one that may not.
#include "ordering.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "file_io.h"

namespace zib {

namespace {

// From linux/magic.h, spelled out so that the header is not needed to build.
constexpr long kExt4Magic = 0xEF53;  // ext2, ext3 and ext4 share it
constexpr long kXfsMagic = 0x58465342;

// The kernel's name for the block device that holds the file system (loop0, vda, dm-0), which
// names its directory in /proc/fs/ext4: the last part of the /sys/dev/block link.
std::string device_name(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return {};
    }
    const std::string link = "/sys/dev/block/" + std::to_string(major(info.st_dev)) + ":" +
                             std::to_string(minor(info.st_dev));
    char target[PATH_MAX];
    const ssize_t size = ::readlink(link.c_str(), target, sizeof target - 1);
    if (size <= 0) {
        return {};
    }
    const std::string_view path(target, static_cast<std::size_t>(size));
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

bool ext4_options_order_data(std::string_view options) {
    std::size_t start = 0;
    while (start < options.size()) {
        auto end = options.find('\n', start);
        if (end == std::string_view::npos) {
            end = options.size();
        }
        const std::string_view option = options.substr(start, end - start);
        if (option == "data=ordered" || option == "data=journal") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

bool orders_data_before_names(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) {
        return false;
    }
    if (info.f_type == kXfsMagic) {
        return true;
    }
    if (info.f_type != kExt4Magic) {
        return false;
    }
    const std::string device = device_name(fd);
    if (device.empty() || device.find("..") != std::string::npos) {
        return false;
    }
    const int options_fd =
        ::open(("/proc/fs/ext4/" + device + "/options").c_str(), O_RDONLY | O_CLOEXEC);
    if (options_fd < 0) {
        return false;
    }
    std::string options;
    const int err = read_to_end(options_fd, 64 * 1024, options);
    ::close(options_fd);
    return err == 0 && ext4_options_order_data(options);
}

}  // namespace zib
