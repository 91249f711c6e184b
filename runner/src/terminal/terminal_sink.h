// The terminal output sink: standard output on a terminal whose foreground colour can be set and
// reset. What a terminal can do is boiled down once, when the sink is opened, into a
// TerminalColors; the sink itself only looks colours up and writes the resulting bytes.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "terminal/output_sink.h"
#include "terminal/terminfo_entry.h"
#include "terminal/terminfo_parameters.h"

namespace runner {

class TerminalColors {
  public:
    // `colors` is the number of colours (0 when the terminal has none); `set_foreground` is the
    // parameterised "set foreground" capability; `reset` the bytes that restore the attributes.
    TerminalColors(int colors, std::optional<std::string> set_foreground, std::string reset);

    // What a terminfo entry offers: colours only when it has both "setaf" and "setab", as many as
    // its "colors" says; reset by the first of "sgr0", "sgr" (with every attribute off) and "op".
    static TerminalColors from_entry(const TerminfoEntry& entry);

    // The 8-colour terminal of the MSYS console "mintty.exe", which has no entry of its own.
    static TerminalColors builtin_mintty();

    int colors() const { return colors_; }

    // The bytes that set the foreground to terminal colour `color` (0 to 15), or "" when the
    // terminal cannot show it. A bright colour (8 to 15) beyond the terminal's count is shown as
    // its ordinary counterpart.
    std::string foreground(int color);

    const std::string& reset() const { return reset_; }

  private:
    int colors_;
    std::optional<std::string> set_foreground_;
    std::string reset_;
    TerminfoStaticVariables statics_;
};

// A sink that writes through `output` and colours with `colors`.
std::unique_ptr<OutputSink> make_terminal_sink(std::unique_ptr<OutputSink> output,
                                               TerminalColors colors);

}  // namespace runner
