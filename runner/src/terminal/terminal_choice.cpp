// Chooses the terminal from TERM, the terminfo database and MSYSCON.
#include "terminal/terminal_choice.h"

#include "terminal/terminfo_search.h"

namespace runner {

std::optional<TerminalColors> choose_terminal(const Environment& environment) {
    std::optional<std::string> term = environment("TERM");
    if (!term) {
        return std::nullopt;
    }
    if (auto entry = find_terminfo_entry(*term, environment)) {
        return TerminalColors::from_entry(*entry);
    }
    if (environment("MSYSCON") == "mintty.exe") {
        return TerminalColors::builtin_mintty();
    }
    return std::nullopt;
}

}  // namespace runner
