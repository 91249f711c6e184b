// An agent's perch, <zibery>/<agent>: its registration (info.json), its inbox directory, its
// spool database and its marker files. The perch is held open as a directory descriptor and
// everything in it is reached through that descriptor, never through a symbolic link, so a
// perch that is replaced or linked elsewhere while a hook runs cannot send a write outside it.
#pragma once

#include <optional>
#include <string>

#include "file_io.h"
#include "zibery.h"

namespace zib {

// Something may wait for the agent. Whoever stores a message sets it first, under the perch lock,
// then commits the row or names the inbox file; hook-check clears it once it finds nothing
// behind it. It also gates the spool: hook-check opens spool.db only while it is set.
inline constexpr const char* kHasMessagesMarker = ".has-messages";
// Set by hook-idle, cleared by hook-check: the agent finished its turn and waits for input.
inline constexpr const char* kIdleReadyMarker = ".idle-ready";
inline constexpr const char* kSpoolFile = "spool.db";
inline constexpr const char* kInboxDirectory = "inbox";

class Perch {
  public:
    // Opens the perch of agent, which must be a valid name. Nothing when there is no such
    // directory; a Failure when it is something else (a symbolic link, a file) or cannot be
    // opened.
    static std::optional<Perch> open(const Zibery& zibery, const std::string& agent);

    int fd() const { return fd_.get(); }
    const std::string& path() const { return path_; }
    std::string file_path(const std::string& name) const { return path_ + "/" + name; }

    // The path of the directory held open, with every symbolic link above the perch resolved,
    // for libraries that open files by name: SQLite, told not to follow a link at the spool,
    // refuses one anywhere in the path, and a home behind a link is common.
    std::string resolved_path() const;

    // True when info.json is a regular file: the agent has registered.
    bool is_registered() const;
    // The size of the entry name (not following a link), or -1 when there is none.
    long long entry_size(const char* name) const;
    // Whether there is an entry name of any kind (not following a link).
    bool has_entry(const char* name) const { return entry_size(name) >= 0; }

    // Creates an empty marker file unless it exists. A symbolic link in its place is removed
    // and replaced by a real file, so the marker can never create or touch the link's target.
    void create_marker(const char* name) const;
    // Removes a marker. Returns whether it was there.
    bool remove_marker(const char* name) const;

    // Takes the perch's exclusive lock, held until the perch is closed or unlocked: one
    // hook-check at a time drains an agent's messages, and no message is stored while it does.
    // Fails after waiting for some seconds.
    void lock() const;
    void unlock() const;

  private:
    Perch(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

    std::string path_;
    UniqueFd fd_;
};

}  // namespace zib
