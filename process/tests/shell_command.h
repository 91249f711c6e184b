// What the process layer's tests share: a child running a shell script, and the test process set
// up as every user of the layer is.
#pragma once

#include <signal.h>

#include <string>

#include "process/child_process.h"

namespace process::test_support {

// As in every user of the layer: a write to a child that closed its input must come back as an
// error.
inline const bool sigpipe_ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
}();

inline Command shell(const std::string& script) {
    Command command;
    command.program = "/bin/sh";
    command.args = {"-c", script};
    return command;
}

}  // namespace process::test_support
