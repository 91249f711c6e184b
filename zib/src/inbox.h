// Reading and clearing a perch's inbox directory. Message files are read without following
// symbolic links and only when they are regular files, so a link planted in the inbox cannot
// leak another file into the agent's context. A file that cannot be read is left in place with
// a warning: it is never deleted unread.
//
// Writers put a message in place in one step: they write it under a name that does not end in
// .msg, then rename it to <stamp>-<number>.msg. A file that zib can tell is still being written
// (its writer holds a lock on it, or it is empty and was changed a moment ago) is left for the
// next hook-check. A file too large to deliver, and an entry that is no file at all (a directory,
// a symbolic link, a FIFO, a socket, a device), is renamed aside once, to a name that no longer
// ends in .msg, so that it neither blocks the inbox nor warns on every prompt; renaming moves
// the entry itself (a link stays a link, its target untouched), so nothing is lost.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "inbox_text.h"
#include "message.h"
#include "perch.h"

namespace zib {

inline constexpr std::size_t kMaxInboxFileBytes = 16 * 1024 * 1024;
// Added to the name of a file too large to deliver when it is moved aside.
inline constexpr const char* kTooLargeSuffix = ".too-large";
// Added to the name of an entry that is not a regular file when it is moved aside.
inline constexpr const char* kNotAMessageSuffix = ".not-a-message";

struct InboxFile {
    std::string file_name;
    InboxName name;
    unsigned char type = DT_UNKNOWN;  // as the directory listing gave it
};

class Inbox {
  public:
    enum class Read {
        message,        // read whole
        gone,           // taken meanwhile
        being_written,  // left for the next hook-check
        skipped,        // cannot be delivered; a warning said why
    };

    // Opens the perch's inbox. A perch without one has an empty inbox.
    explicit Inbox(const Perch& perch);
    Inbox(const Inbox&) = delete;
    Inbox& operator=(const Inbox&) = delete;
    ~Inbox();

    // The message files, in delivery order. Drafts that deliver left behind when it was killed
    // are removed on the way, a few per listing, at no cost to the message files.
    std::vector<InboxFile> list() const;

    // Whether any entry is named as a message file and may be one (not a link, not a
    // directory): something waits for a later hook-check.
    bool has_message_files() const;

    // Reads one message file.
    Read read(const InboxFile& file, Message& message) const;

    // Removes a delivered file. A file already gone is fine; any other failure is a warning,
    // and the message will be delivered again.
    void remove(const InboxFile& file) const;

    // Makes the removals durable (an fsync of the directory), so that a power cut after this
    // cannot bring back a message that was shown. A failure is a warning: the messages were
    // handed over, and a cut may show them again.
    void sync() const;

  private:
    // Removes a draft that deliver left behind when it was killed: its writer is gone and it is
    // older than any deliver takes.
    void remove_if_abandoned(const char* draft, pid_t writer) const;

    // Renames an entry that cannot be delivered out of the way, adding suffix to its name, with
    // one warning that starts with why.
    void move_aside(const InboxFile& file, const char* suffix, const std::string& why) const;

    std::string path_;
    DIR* directory_ = nullptr;
};

}  // namespace zib
