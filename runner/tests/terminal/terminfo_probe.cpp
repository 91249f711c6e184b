// Prints, for each compiled terminfo entry named on the command line, the bytes the runner would
// send for it: the foreground sequence of colours 0 to 15 (whether or not the terminal claims
// them) and the reset, with the capability the reset came from. terminal_tput_check.py compares
// them with tput. One line per file, tab-separated, bytes in hexadecimal:
//   <path> ok <setaf 0>,...,<setaf 15>|- <sgr0|sgr|op|-> <reset>
//   <path> error <message>
#include <cstdio>
#include <string>

#include "terminal/terminal_sink.h"
#include "terminal/terminfo_entry.h"

namespace {

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char c : bytes) {
        text += kDigits[c >> 4];
        text += kDigits[c & 0xf];
    }
    return text;
}

std::string foreground_sequences(const runner::TerminfoEntry& entry) {
    const std::string* setaf = entry.string(runner::terminfo_capability::kSetForeground);
    if (!setaf) {
        return "-";
    }
    // The sink's own path, with a count that shows every colour. One TerminalColors keeps one set
    // of static variables for all sixteen, as one tput process does.
    runner::TerminalColors colors(256, *setaf, "");
    std::string fields;
    for (int color = 0; color < 16; ++color) {
        fields += (color == 0 ? "" : ",") + hex(colors.foreground(color));
    }
    return fields;
}

const char* reset_source(const runner::TerminfoEntry& entry) {
    namespace cap = runner::terminfo_capability;
    if (entry.string(cap::kExitAttributes)) {
        return "sgr0";
    }
    if (entry.string(cap::kSetAttributes)) {
        return "sgr";
    }
    if (entry.string(cap::kOriginalPair)) {
        return "op";
    }
    return "-";
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        try {
            runner::TerminfoEntry entry = runner::read_terminfo_entry(argv[i]);
            std::string reset = runner::TerminalColors::from_entry(entry).reset();
            std::printf("%s\tok\t%s\t%s\t%s\n", argv[i], foreground_sequences(entry).c_str(),
                        reset_source(entry), hex(reset).c_str());
        } catch (const runner::TerminfoError& error) {
            std::printf("%s\terror\t%s\n", argv[i], error.what());
        }
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
