// Runs a program and writes its wall time in seconds and its peak resident size in KiB to a file:
//   measure_child OUTFILE PROGRAM [ARG...]
// The measuring is done here, from a small process, because a child started from a large one (the
// benchmark script) would count its parent's pages in its peak. The child keeps this process's
// standard streams and process group, as if started from the shell.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "process/child_process.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure_child OUTFILE PROGRAM [ARG...]\n");
        return 2;
    }
    process::Command command;
    command.program = argv[2];
    command.args.assign(argv + 3, argv + argc);
    command.input = process::Stream::descriptor(STDIN_FILENO);
    command.output = process::Stream::descriptor(STDOUT_FILENO);
    command.error = process::Stream::descriptor(STDERR_FILENO);
    command.own_process_group = false;

    const auto start = std::chrono::steady_clock::now();
    process::ProcessOutput finished;
    try {
        finished = process::run_to_end(command, "");
    } catch (const process::ProcessError& error) {
        std::fprintf(stderr, "measure_child: %s: %s\n", argv[2], error.what());
        return 127;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The only child this process ever had, so the peak of all its reaped children is its own.
    rusage usage{};
    if (getrusage(RUSAGE_CHILDREN, &usage) != 0) {
        std::perror("getrusage");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(out, "%.6f %ld\n", seconds, usage.ru_maxrss);
    if (std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return finished.signal == 0 ? finished.exit_code : 128 + finished.signal;
}
