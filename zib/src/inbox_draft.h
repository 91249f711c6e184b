// Storing one message as a file in a perch's inbox, durably, at the cost of one journal commit:
//
//   1. the content goes into a file that has no name yet (O_TMPFILE), or, where the file system
//      cannot make one, a name that does not end in .msg: a deliver killed here leaves nothing
//      that a reader takes, and with O_TMPFILE nothing at all (hook-check removes a named draft
//      once its writer is gone and it is older than a deliver takes);
//   2. its data is written out to the disk and waited for, without a flush of the disk's cache
//      (sync_file_range), so that the file is whole before it has a name;
//   3. it gets its name, <stamp>-<n>.msg, in one step that never replaces another file (linkat
//      of the unnamed file, or renameat2 with RENAME_NOREPLACE);
//   4. one fsync of the file: on ext4 and xfs it commits the journal transaction that holds the
//      new name together with the file's inode, so data and name reach the disk in one commit,
//      and the name never before the data.
//
// The stamp is the wall-clock time of step 3 in nanoseconds since the Unix epoch, and the number
// tells apart files named in the same nanosecond, so the inbox's order (by stamp, then number)
// is the order in which messages were stored.
#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

#include "file_io.h"
#include "perch.h"

namespace zib {

// A message stored by a user other than the inbox's owner must stay readable by that owner, who
// runs the hook-checks. Where the sender may give the file away (root), the owner gets it, mode
// 0600. Otherwise the file gets the read access that the inbox directory gives: read for its
// group and others when the inbox lets others read it, read for the group (the inbox's, where
// the sender may give the file that group) when it lets its group read it, else none; and the
// message is refused when its owner could not read it then.
mode_t shared_message_mode(mode_t inbox_mode);

// Whether the owner of an inbox can read a file of the given owner, group and mode. The owner
// counts as a member of the inbox's group, which only the owner (or root) gives the directory,
// and of no other group that the sender may be in: then only read for both the group and others
// is read for the owner whatever its groups.
bool inbox_owner_can_read(const struct stat& inbox, const struct stat& file);

class InboxDraft {
  public:
    // Writes content into a draft in the perch's inbox (made if missing) and waits for its data
    // to reach the disk. Fails with the inbox's path and the cause.
    InboxDraft(const Perch& perch, std::string_view content);
    InboxDraft(const InboxDraft&) = delete;
    InboxDraft& operator=(const InboxDraft&) = delete;
    // A named draft that was never published is removed.
    ~InboxDraft();

    // Names the draft as a message file; from here on a hook-check may show it. Returns the name.
    const std::string& publish();

    // Makes the message durable. When the flush fails the message is taken back out of the
    // inbox and a Failure says so, so that storing it again is right; one that a hook-check has
    // already handed over cannot be taken back, and only a warning says the flush failed.
    void flush();

  private:
    // Opens the perch's inbox, making it when it is missing.
    void open_inbox(const Perch& perch);
    // Makes the new file readable by the inbox's owner when that is another user, or refuses.
    void share_with_inbox_owner(const struct stat& inbox);
    bool link_unnamed(const std::string& name);
    bool rename_named(const std::string& name);

    std::string inbox_path_;
    UniqueFd inbox_;
    UniqueFd file_;
    std::string draft_name_;  // empty for an unnamed (O_TMPFILE) draft
    std::string published_name_;
};

}  // namespace zib
