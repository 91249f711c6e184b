// Reading zib's command line.
#include "cli.h"

#include "failure.h"
#include "names.h"

namespace zib {

// Turns the argument list into a CommandLine and holds the fixed help and version texts. The first
// argument alone selects a branch, which sets the command or leaves through throw_usage, so a bad
// command line ends as a Failure with exit status 2. The hook commands and deliver check their own
// argument counts and return at once; help and version fall through to a shared count check at the
// end.
const char* const kHelpText =
    "Usage: zib <command> [arguments]\n"
    "\n"
    "Carries messages between agents through the coding assistant's hooks.\n"
    "\n"
    "Commands:\n"
    "  deliver <agent> <sender>  take a message for <agent> from standard input\n"
    "  hook-check                hand waiting messages to the assistant (prompt hook)\n"
    "  hook-idle                 mark the session's agent idle (stop hook)\n"
    "\n"
    "Options:\n"
    "  -h, --help                show this help\n"
    "  -V, --version             show the version\n"
    "\n"
    "Environment:\n"
    "  QEL_HOME                  the tool family's home (default: $HOME/.qel)\n"
    "  ZIB_SESSION_ID            the session when the hook input names none\n"
    "  ZIB_MAX_OUTPUT_BYTES      bytes of output per hook-check (default: 65536); a\n"
    "                            message larger than that goes out alone\n"
    "\n"
    "Inbox files: a tool that leaves a message in <agent>/inbox/ writes it under a name\n"
    "that does not end in .msg, then renames it to <stamp>-<number>.msg; a file still\n"
    "locked by its writer is left for the next hook-check.\n"
    "\n"
    "Spool rows: hook-check opens <agent>/spool.db only while <agent>/.has-messages\n"
    "exists. A tool that stores a row takes an exclusive flock on the <agent> directory,\n"
    "creates the empty file <agent>/.has-messages, commits the row, then unlocks:\n"
    "set <agent>/.has-messages first wherever a hook-check may run meanwhile.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 usage error.\n";

const char* const kVersionText = "zib 1.0.0\n";

namespace {

constexpr const char* kTryHelp = "; try 'zib --help'";

// The rejected name goes through one_line because it may hold control characters, and a line feed
// in it would split the one-line error message.
void check_name(const char* role, const std::string& name) {
    if (!is_valid_name(name)) {
        throw_usage(std::string("invalid ") + role + " name '" + one_line(name) +
                    "': use 1 to 64 letters, digits, '.', '_' or '-', not starting with '.'");
    }
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        throw_usage(std::string("missing command") + kTryHelp);
    }
    const std::string& name = arguments.front();
    // Counts what follows the command: "deliver a b" gives 2. The subtraction cannot wrap, since
    // an empty list has already thrown.
    const std::size_t extra = arguments.size() - 1;
    CommandLine line;
    if (name == "-h" || name == "--help") {
        line.command = CommandLine::Command::help;
    } else if (name == "-V" || name == "--version") {
        line.command = CommandLine::Command::version;
    } else if (name == "hook-check" || name == "hook-idle") {
        if (extra != 0) {
            throw_usage(name + " takes no arguments" + kTryHelp);
        }
        line.command = name == "hook-check" ? CommandLine::Command::hook_check
                                            : CommandLine::Command::hook_idle;
        return line;
    } else if (name == "deliver") {
        // This must come before arguments[1] and arguments[2] are read, as nothing else guarantees
        // that they exist.
        if (extra != 2) {
            throw_usage(std::string("usage: zib deliver <agent> <sender>"));
        }
        // The agent is checked first, so when both names are bad only the agent is reported.
        check_name("agent", arguments[1]);
        check_name("sender", arguments[2]);
        line.command = CommandLine::Command::deliver;
        line.agent = arguments[1];
        line.sender = arguments[2];
        // Without this return, deliver's two arguments would fail the count check below.
        return line;
    } else if (name.starts_with("-")) {
        throw_usage("unknown option '" + one_line(name) + "'" + kTryHelp);
    } else {
        throw_usage("unknown command '" + one_line(name) + "'" + kTryHelp);
    }
    // Only help and version get here, so "--help deliver" is a usage error. The name needs no
    // one_line, having matched a fixed spelling.
    if (extra != 0) {
        throw_usage(name + " takes no arguments" + kTryHelp);
    }
    return line;
}

}  // namespace zib
