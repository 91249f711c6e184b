// How one child is started: which of this process's descriptors become its standard streams,
// its signals, its process group, and the start itself, so that every exit path of a failed
// start leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <utility>

namespace process {

class SpawnSetup {
  public:
    // The child gets `from` (a descriptor of this process, above the standard streams) as its
    // `standard_stream`.
    void connect(int from, int standard_stream);
    void close(int standard_stream);
    // The child shares this process's `standard_stream` (the default is closed).
    void share(int standard_stream);
    // The child gets `from` (a descriptor of this process above `to`) as descriptor `to`, above
    // the standard streams; at most kMaxPassed of them.
    void pass(int from, int to);
    void own_process_group();

    static constexpr std::size_t kMaxPassed = 4;
    // A standard stream the child shares.
    static constexpr int kShared = -2;

    // Starts `program` with the set-up: its standard streams as connected (the others closed),
    // the descriptors passed, every other descriptor closed, no signal blocked, every signal at its
    // default action but those this process ignores (SIGPIPE included, set back to its default),
    // and the parent-death signal SIGKILL, so that a child does not outlive the thread that started
    // it, nor this process when it is killed outright. Returns the child's pid; throws
    // std::system_error naming the call that failed, in this process or in the child before its
    // program ran.
    pid_t start(const char* program, char* const arguments[], char* const environment[]) const;

  private:
    std::array<int, 3> streams_{-1, -1, -1};  // -1: closed in the child; kShared: shared
    std::array<std::pair<int, int>, kMaxPassed> passed_{};
    std::size_t passed_count_ = 0;
    bool own_process_group_ = false;
};

}  // namespace process
