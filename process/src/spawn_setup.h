// The attributes and file actions of one posix_spawn, owned so that every exit path destroys them.
#pragma once

#include <spawn.h>

namespace process {

class SpawnSetup {
  public:
    SpawnSetup();
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup();

    // The child gets `from` (a descriptor of this process) as its `standard_stream`.
    void connect(int from, int standard_stream);
    void close(int standard_stream);
    // Every descriptor from 3 up is closed in the child, in case a library elsewhere in this
    // process opened one without close-on-exec.
    void close_all_others();
    // SIGPIPE back at its default (this process ignores it, and ignored signals stay ignored
    // across exec) and no signal blocked, as for a program started from a shell.
    void reset_signals();
    void own_process_group();

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    short flags_ = 0;
};

}  // namespace process
