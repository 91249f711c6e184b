// The choice, made once per run, of what standard output is: a terminal whose colours are known,
// or nothing that can be coloured.
#pragma once

#include <optional>

#include "base/environment.h"
#include "terminal/terminal_sink.h"

namespace runner {

// The colours of the terminal named by TERM when its compiled entry is found; else, when TERM is
// set and MSYSCON is "mintty.exe", the built-in 8-colour terminal; else nullopt (plain output).
std::optional<TerminalColors> choose_terminal(const Environment& environment);

}  // namespace runner
