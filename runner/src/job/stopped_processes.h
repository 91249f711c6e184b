// What a stopped test's processes were doing: taken from the process layer right before the
// runner signals them (or before the test kills a call of its own that passed its deadline,
// through note_test_processes() in runner/stop_note.h), and added to the end of the test's output,
// so that the report of a test that hung says what its tools were stuck in and behind whom. Only a
// test that is stopped pays for it, and only once, however many times its children are signalled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "capture/capture.h"

namespace runner {

// The block added to the test's output for a description from the process layer; empty for an
// empty one (the test was running no child).
std::string stopped_processes_text(std::string_view described);

// Notes, once, what the children tagged `child_tag` are doing into `output` (when there is one),
// then asks them to end (SIGTERM) or kills them.
void ask_children_to_end(std::uint64_t child_tag, CaptureBuffer* output);
void kill_children(std::uint64_t child_tag, CaptureBuffer* output);

}  // namespace runner
