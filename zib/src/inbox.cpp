// Listing, reading and removing inbox message files.
#include "inbox.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "failure.h"

namespace zib {

Inbox::Inbox(const Perch& perch) : path_(perch.file_path(kInboxDirectory)) {
    const int fd = open_directory_at(perch.fd(), kInboxDirectory);
    if (fd < 0) {
        if (errno == ENOENT) {
            return;
        }
        throw_system_error("cannot open inbox " + path_, errno);
    }
    directory_ = ::fdopendir(fd);
    if (directory_ == nullptr) {
        const int err = errno;
        ::close(fd);
        throw_system_error("cannot open inbox " + path_, err);
    }
}

Inbox::~Inbox() {
    if (directory_ != nullptr) {
        ::closedir(directory_);
    }
}

std::vector<InboxFile> Inbox::list() const {
    std::vector<InboxFile> files;
    if (directory_ == nullptr) {
        return files;
    }
    ::rewinddir(directory_);
    errno = 0;
    while (const dirent* entry = ::readdir(directory_)) {
        if (auto name = parse_inbox_name(entry->d_name)) {
            files.push_back(InboxFile{entry->d_name, std::move(*name)});
        }
    }
    if (errno != 0) {
        throw_system_error("cannot read inbox " + path_, errno);
    }
    std::sort(files.begin(), files.end(), [](const InboxFile& a, const InboxFile& b) {
        if (inbox_order_less(a.name, b.name)) {
            return true;
        }
        // Equal stamps and numbers written with different leading zeros: keep a fixed order.
        return !inbox_order_less(b.name, a.name) && a.file_name < b.file_name;
    });
    return files;
}

bool Inbox::read(const InboxFile& file, Message& message) const {
    std::string content;
    const int err = read_file_at(::dirfd(directory_), file.file_name, kMaxInboxFileBytes, content);
    if (err == ENOENT) {
        return false;  // taken meanwhile: nothing to deliver, nothing to say
    }
    if (err != 0) {
        warn("skipping inbox file " + path_ + "/" + file.file_name + ": " +
             (err == ELOOP    ? std::string("it is a symbolic link")
              : err == EINVAL ? std::string("it is not a regular file")
              : err == EFBIG  ? "it is larger than " + std::to_string(kMaxInboxFileBytes) + " bytes"
                              : error_text(err)));
        return false;
    }
    auto parsed = parse_inbox_content(content);
    message.sender = std::move(parsed.sender);
    message.body = std::move(parsed.body);
    return true;
}

void Inbox::remove(const InboxFile& file) const {
    if (::unlinkat(::dirfd(directory_), file.file_name.c_str(), 0) != 0 && errno != ENOENT) {
        const int err = errno;
        warn("cannot remove delivered inbox file " + path_ + "/" + file.file_name + ": " +
             error_text(err) + "; it will be delivered again");
    }
}

}  // namespace zib
