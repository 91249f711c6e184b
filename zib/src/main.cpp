// zib's entry point: runs one command and turns a Failure into its one-line message on standard
// error and its exit status.
#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "failure.h"
#include "file_io.h"
#include "home.h"

namespace {

int print(int fd, const char* text) {
    if (const int err = zib::write_all(fd, text)) {
        zib::throw_system_error("cannot write to standard output", err);
    }
    return zib::kExitOk;
}

int run(const zib::CommandLine& line) {
    using Command = zib::CommandLine::Command;
    switch (line.command) {
        case Command::help:
            return print(1, zib::kHelpText);
        case Command::version:
            return print(1, zib::kVersionText);
        case Command::hook_check:
            return zib::hook_check(zib::process_environment);
        case Command::hook_idle:
            return zib::hook_idle(zib::process_environment);
        case Command::deliver:
            return zib::deliver(zib::process_environment, line.agent, line.sender);
    }
    return zib::kExitFailure;
}

void report(const std::string& message) {
    (void)zib::write_all(2, "zib: " + zib::one_line(message) + "\n");
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away must show as a failed write, which leaves the messages pending,
    // not as a signal that ends the process somewhere in the middle.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(zib::parse_command_line(std::vector<std::string>(argv + 1, argv + argc)));
    } catch (const zib::Failure& failure) {
        report(failure.what());
        return failure.status();
    } catch (const std::exception& error) {
        report(std::string("internal error: ") + error.what());
        return zib::kExitFailure;
    }
}
