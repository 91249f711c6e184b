// pair RUNS A B: times two commands side by side, A then B in every round (the order alternating),
// so that whatever the machine does meanwhile weighs on both alike, and prints the median of the
// per-round ratios A/B with the median times:
//
//   <median ratio> <median A in microseconds> <median B in microseconds>
//
// A command is one argument of words separated by spaces (no quoting):
//   [<INPUT] [prepare=WORDS...|] PROGRAM ARGUMENTS...
// "<FILE" gives the standard input (else /dev/null); "prepare=" runs the words up to a lone "|"
// before each timed run, untimed (to lay out the state the run needs). Output goes to /dev/null;
// a run that fails ends the benchmark. Both commands are started the same way, through the
// project's process layer, so its cost weighs on both sides of the ratio alike.
#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "process/child_process.h"
#include "process/unique_fd.h"

namespace {

struct PairCommand {
    std::string input = "/dev/null";
    std::vector<std::string> prepare;
    std::vector<std::string> run;
};

PairCommand parse(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    PairCommand command;
    std::size_t i = 0;
    if (i < words.size() && words[i].starts_with('<')) {
        command.input = words[i++].substr(1);
    }
    if (i < words.size() && words[i].starts_with("prepare=")) {
        command.prepare.push_back(words[i++].substr(8));
        while (i < words.size() && words[i] != "|") {
            command.prepare.push_back(words[i++]);
        }
        ++i;
    }
    command.run.assign(words.begin() + static_cast<std::ptrdiff_t>(std::min(i, words.size())),
                       words.end());
    if (command.run.empty()) {
        std::fprintf(stderr, "pair: a command needs a program\n");
        std::exit(2);
    }
    return command;
}

process::UniqueFd open_or_exit(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    return process::UniqueFd(fd);
}

void run(const std::vector<std::string>& words, const std::string& input_path) {
    const process::UniqueFd input = open_or_exit(input_path, O_RDONLY);
    const process::UniqueFd null = open_or_exit("/dev/null", O_WRONLY);
    process::Command command;
    command.program = words.front();
    command.args.assign(words.begin() + 1, words.end());
    command.input = process::Stream::descriptor(input.get());
    command.output = process::Stream::descriptor(null.get());
    command.error = process::Stream::descriptor(null.get());
    command.own_process_group = false;
    const process::ProcessOutput result = process::run_to_end(command, {});
    if (result.exit_code != 0) {
        std::fprintf(stderr, "pair: %s failed\n", command.program.c_str());
        std::exit(1);
    }
}

double timed(const PairCommand& command) {
    if (!command.prepare.empty()) {
        run(command.prepare, "/dev/null");
    }
    const auto start = std::chrono::steady_clock::now();
    run(command.run, command.input);
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pair RUNS COMMAND_A COMMAND_B\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    if (runs <= 0) {
        std::fprintf(stderr, "pair: RUNS must be a positive number\n");
        return 2;
    }
    const PairCommand a = parse(argv[2]);
    const PairCommand b = parse(argv[3]);
    std::vector<double> ratios(runs), times_a(runs), times_b(runs);
    for (int warmup = 0; warmup < 5; ++warmup) {
        timed(a);
        timed(b);
    }
    for (int i = 0; i < runs; ++i) {
        // Alternate which goes first, so that neither always follows the other's cache effects.
        if (i % 2) {
            times_b[i] = timed(b);
            times_a[i] = timed(a);
        } else {
            times_a[i] = timed(a);
            times_b[i] = timed(b);
        }
        ratios[i] = times_a[i] / times_b[i];
    }
    std::printf("%.3f %.1f %.1f\n", median(ratios), median(times_a), median(times_b));
    return 0;
} catch (const std::exception& error) {
    std::fprintf(stderr, "pair: %s\n", error.what());
    return 1;
}
