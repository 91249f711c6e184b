// A command not yet started: the program, its arguments, its environment and where each of its
// three standard streams goes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace process {

// Where one standard stream of the child goes.
struct Stream {
    enum class Kind {
        pipe,        // a new pipe whose other end this process reads or writes
        descriptor,  // a copy of a descriptor of this process (which keeps its own)
        closed,      // the child starts with the stream closed
    };
    Kind kind = Kind::pipe;
    int fd = -1;  // for Kind::descriptor

    static Stream pipe() { return {}; }
    static Stream descriptor(int fd) { return {Kind::descriptor, fd}; }
    static Stream closed() { return {Kind::closed, -1}; }
};

struct Command {
    // Run by its path, never looked up on the search path.
    std::string program;
    std::vector<std::string> args;

    // With inherit_environment, `env` is added on top of this process's environment, in order:
    // a name already present is dropped from its old place and the new value comes last.
    // Without it, `env` is the child's whole environment, exactly as given.
    std::vector<std::pair<std::string, std::string>> env;
    bool inherit_environment = true;

    Stream input;
    Stream output;
    Stream error;

    // The child leads a process group of its own, so that a kill at a deadline or in clean-up
    // reaches whatever it started too, and a ctrl-c at the terminal does not reach it.
    bool own_process_group = true;
};

}  // namespace process
