// The children of this process that were started through ChildProcess and are not reaped yet,
// and the one call that ends them all on the way out of the process.
//
// A test process that ends while tests are still running (a signal, a run stopped early) must not
// leave their tools running: nothing would ever stop them. Killing a child's process group is not
// enough, since a descendant may have left the group (setsid) or lost its parent; so the process
// can become the reaper of its orphaned descendants, which keeps them findable as its own
// children, and every kill here takes the whole tree of descendants, frozen first so that none
// can fork past it.
#pragma once

#include <cstdint>
#include <string>

namespace process {

// Every child is recorded with the tag of the thread that started it (0 until the thread sets
// one), so that a test runner can end the children of one test, at its time limit, and leave the
// other tests' children running: it tags each test's thread with a number of the test's own.
//
// A child of a tagged thread also gets the tag in its environment (the variable
// PROCESS_CHILD_TAG, "<this process's pid>.<tag>", first in it), which its descendants inherit:
// one whose parent died and that this process adopted (adopt_orphaned_descendants()) is known by
// it as the tag's, in whatever session. The mark is read back only when the tag's children are
// signalled. A descendant that drops the variable, or starts with an environment of its own,
// is no longer known once orphaned; the final kill still takes it.
//
// Setting a tag other than 0 starts work under it afresh: a stop of the tag before no longer
// holds (see terminate_children_tagged()), and the thread's children of the moment are noted, so
// that end_thread_child_tag() can tell those that came under the tag.
void set_thread_child_tag(std::uint64_t tag) noexcept;
// The calling thread's tag.
std::uint64_t thread_child_tag() noexcept;

// Ends the calling thread's tag, as the work it was given for (a test) ends, with nothing of the
// work left running: kills every child this thread has started since the tag was set that is
// still running and was not started through ChildProcess (a process the work forked itself,
// which carries no mark), with all its descendants, and reaps it; kills every child recorded
// with the tag that is not reaped yet and every adopted orphan marked with it, with theirs (its
// owner still reaps a recorded one); then tags the thread 0. A process that the work forked and
// that lost its parent before this carries no mark and is left to the final kill. A thread that
// started and forked nothing, with no tag ever stopped, pays one system call and no lock; the
// adopted orphans are looked for (among the children of this process's threads, not in the
// listing of every process) only after one that started a child, in a process that adopts them.
void end_thread_child_tag() noexcept;

// Asks every child tagged `tag` that is not reaped yet to end: SIGTERM to it, to its process
// group and to all its descendants, and to every adopted orphan marked with the tag and its
// descendants, so that a tool that cleans up on SIGTERM can.
//
// This and kill_children_tagged() stop the tag for good: a thread tagged with it starts no more
// children, until end_thread_child_tag() or until a thread is tagged with it again. A start it
// tries throws std::system_error whose code compares equal to std::errc::operation_canceled and
// whose message says that its test was stopped, so that a test stopped at its time limit does
// not run its next call of a tool past the kill, and its report shows that call ended at once,
// with the reason.
void terminate_children_tagged(std::uint64_t tag) noexcept;

// What the children tagged `tag` and all their descendants are doing right now, in words, for
// the report of a test that is being stopped: per process its command line, parent, state, wait
// channel, how long it has run and the files it holds open in its home (the HOME its command
// gave it, shown as ~), and, for one blocked on a file lock or a pipe, whom it waits for.
// Orphans this process adopted that carry the same home count as descendants. Reads /proc only
// and never waits on a process; costs a few milliseconds. Empty when no such child runs.
std::string describe_children_tagged(std::uint64_t tag) noexcept;

// Kills every child tagged `tag` that is not reaped yet, with its process group and all its
// descendants, as kill_all_children() does, and every adopted orphan marked with the tag with
// all its own; other children, and starting more, are not affected.
void kill_children_tagged(std::uint64_t tag) noexcept;

// Makes this process the reaper of its orphaned descendants (PR_SET_CHILD_SUBREAPER): one whose
// parent dies is re-parented here instead of to init, so kill_all_children() still finds it.
// Throws std::system_error.
void adopt_orphaned_descendants();

// Kills every child that is not reaped yet, each with its process group and all its descendants,
// and every orphaned descendant adopted by this process; from then on no child is started (start
// throws std::system_error with ECANCELED). Returns once they have all ended, or after a few
// seconds for one that will not. A child keeps its exit status for the thread that waits on it:
// only adopted orphans, which nobody else waits for, are reaped here. Callable from any thread,
// any number of times.
void kill_all_children() noexcept;

}  // namespace process
