// A test program's exit cleanups run with the process layer's, which owns how the process ends.
#include "runner/exit_cleanup.h"

#include "process/process_end.h"

namespace runner {

void add_exit_cleanup(void (*cleanup)()) {
    process::add_exit_cleanup(cleanup);
}

}  // namespace runner
