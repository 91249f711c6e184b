// A captured stack as text for a report, one frame a line: the function and its file:line where
// the module has debug information, the symbol table's name where it has only that, the module
// and offset otherwise.
#pragma once

#include <string>
#include <string_view>

#include "stack/captured_stack.h"

namespace runner {

// "  0: probe() at path/to/file.cpp:12\n" a frame, innermost first. Frames from the stack root
// (set_stack_root()) outwards are left out, with the standard library's call machinery just
// inside it; a run of one frame repeated (a recursion) is told once with its count. Empty when
// the stack holds no frame. Not for a signal handler: it reads files and allocates.
std::string stack_text(const CapturedStack& stack);

// The stack as a block of a test's output, to follow what the test wrote (`output`): a blank line,
// `title` and a colon, then the frames. Empty when the stack holds no frame.
std::string stack_block(std::string_view output, std::string_view title,
                        const CapturedStack& stack);

// The function that calls test bodies: what runs below it is the runner's, the same for every
// test, and a report leaves it out. Set once at start-up; in the process that reads a worker's
// stack too, which runs the same executable.
void set_stack_root(const void* function);

}  // namespace runner
