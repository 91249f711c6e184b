// Storing one message as a file in a perch's inbox, durably: once flush() returns, a power cut
// leaves the message whole under its name, and before its name appears nothing shows a torn one.
//
//   1. the content goes into a file that has no name yet (O_TMPFILE), or, where the file system
//      cannot make one, a name that does not end in .msg: a deliver killed here leaves nothing
//      that a reader takes, and with O_TMPFILE nothing at all (hook-check removes a named draft
//      once its writer is gone and it is older than a deliver takes);
//   2. its data goes to the disk before it has a name;
//   3. it gets its name, <stamp>-<n>.msg, in one step that never replaces another file (linkat
//      of the unnamed file, or renameat2 with RENAME_NOREPLACE);
//   4. the name is made durable.
//
// Two ways to do 2 and 4, chosen by the file system (ordering.h):
//   - strict, right on any POSIX file system: fdatasync of the file in 2, fsync of the inbox
//     directory in 4 (two flushes; where the sender may not open the inbox to read it, syncfs);
//   - one flush, where the file system orders data before names (ext4 data=ordered, xfs):
//     sync_file_range writes the data without flushing the disk's cache in 2, and the fsync of
//     the file in 4 commits the journal transaction that holds the new name with the file's
//     inode, so data and name reach the disk in one commit, the name never before the data.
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
    // Writes content into a draft in the perch's inbox (made if missing) and puts its data on
    // the disk. strict takes the strict path whatever the file system. Fails with the inbox's
    // path and the cause.
    InboxDraft(const Perch& perch, std::string_view content, bool strict);
    InboxDraft(const InboxDraft&) = delete;
    InboxDraft& operator=(const InboxDraft&) = delete;
    // A named draft that was never published is removed.
    ~InboxDraft();

    // Names the draft as a message file; from here on a hook-check may show it. Returns the name.
    const std::string& publish();

    // Makes the message, name and all, durable. When the flush fails the message is taken back out
    // of the inbox and a Failure says so, so that storing it again is right; one that a hook-check
    // has already handed over cannot be taken back, and only a warning says the flush failed.
    void flush();

  private:
    // Opens the perch's inbox, making it when it is missing.
    void open_inbox(const Perch& perch);
    // Makes the new file readable by the inbox's owner when that is another user, or refuses.
    void share_with_inbox_owner(const struct stat& inbox);
    bool link_unnamed(const std::string& name);
    bool rename_named(const std::string& name);
    // Step 2 of the file's comment; returns 0 or the errno of the failing call.
    int put_data_on_disk();
    // Step 4 of the file's comment; returns 0 or the errno of the failing call.
    int make_name_durable();

    std::string inbox_path_;
    UniqueFd inbox_;
    UniqueFd file_;
    std::string draft_name_;  // empty for an unnamed (O_TMPFILE) draft
    std::string published_name_;
    bool one_flush_ = false;  // the file system orders data before names
};

}  // namespace zib
