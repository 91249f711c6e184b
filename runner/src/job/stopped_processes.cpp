// What a stopped test's children were doing, noted once into its output, then the signal to them.

#include "job/stopped_processes.h"

#include "process/live_children.h"
#include "runner/stop_note.h"

namespace runner {
namespace {

// The report already held by the buffer is what keeps a later call from replacing it, so a kill
// after a polite request leaves the first description standing.
void note_processes(std::uint64_t child_tag, CaptureBuffer* output) {
    if (output == nullptr || output->has_stop_report()) {
        return;
    }
    output->set_stop_report(stopped_processes_text(process::describe_children_tagged(child_tag)));
}

}  // namespace

std::string stopped_processes_text(std::string_view described) {
    if (described.empty()) {
        return {};
    }
    // The leading newline keeps the heading off an unfinished last line of output.
    return "\nprocesses of the test as it was stopped, before any was signalled:\n" +
           std::string(described);
}

void ask_children_to_end(std::uint64_t child_tag, CaptureBuffer* output) {
    // Described first, since a child that the signal ends can no longer show what it was doing.
    note_processes(child_tag, output);
    process::terminate_children_tagged(child_tag);
}

void kill_children(std::uint64_t child_tag, CaptureBuffer* output) {
    note_processes(child_tag, output);
    process::kill_children_tagged(child_tag);
}

void note_test_processes() {
    // Sends no signal; a calling thread whose tag is 0 notes nothing.
    if (const std::uint64_t tag = process::thread_child_tag(); tag != 0) {
        note_processes(tag, thread_capture());
    }
}

}  // namespace runner
