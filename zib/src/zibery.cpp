// Opening the zibery directory.
#include "zibery.h"

#include <fcntl.h>

#include <cerrno>

#include "failure.h"

namespace zib {

std::optional<Zibery> open_zibery(const std::string& path) {
    // The user may well keep the family's home behind a symbolic link, so this one is followed.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw_system_error("cannot open " + path, errno);
    }
    return Zibery{path, std::move(fd)};
}

}  // namespace zib
