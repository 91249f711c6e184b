// Reading and clearing a perch's inbox directory. Message files are read without following
// symbolic links and only when they are regular files, so a link planted in the inbox cannot
// leak another file into the agent's context. A file that cannot be read is left in place with
// a warning: it is never deleted unread.
#pragma once

#include <dirent.h>

#include <functional>
#include <string>
#include <vector>

#include "inbox_text.h"
#include "message.h"
#include "perch.h"

namespace zib {

inline constexpr std::size_t kMaxInboxFileBytes = 16 * 1024 * 1024;

struct InboxFile {
    std::string file_name;
    InboxName name;
};

class Inbox {
  public:
    // Opens the perch's inbox. A perch without one has an empty inbox.
    explicit Inbox(const Perch& perch);
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;
    ~Inbox();

    // The message files, in delivery order.
    std::vector<InboxFile> list() const;

    // Reads one message file. False, after a warning, when it cannot be read.
    bool read(const InboxFile& file, Message& message) const;

    // Removes a delivered file. A file already gone is fine; any other failure is a warning,
    // and the message will be delivered again.
    void remove(const InboxFile& file) const;

  private:
    std::string path_;
    DIR* directory_ = nullptr;
};

}  // namespace zib
