// The runner over a generated table. BENCH_KIND=trivial (default): BENCH_COUNT tests that return
// at once. BENCH_KIND=child: BENCH_COUNT tests that each run the short child process and wait
// for it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "process/child_process.h"
#include "runner/assertions.h"
#include "runner/test_main.h"
#include "short_child.h"

namespace {

void run_short_child() {
    process::Command command;
    command.program = kShortChild[0];
    command.args.assign(kShortChild + 1, kShortChild + 3);
    // The child writes nothing and reads nothing: no pipes to set up, as in a plain spawn.
    command.input = process::Stream::closed();
    command.output = process::Stream::closed();
    command.error = process::Stream::closed();
    const process::ProcessOutput output = process::run_to_end(command, "");
    runner::assert_eq(output.exit_code, 0, "child failed");
}

}  // namespace

int main(int argc, char** argv) {
    const char* count_setting = std::getenv("BENCH_COUNT");
    const char* kind_setting = std::getenv("BENCH_KIND");
    const int count = count_setting != nullptr ? std::atoi(count_setting) : 10000;
    const bool child = kind_setting != nullptr && std::strcmp(kind_setting, "child") == 0;
    std::vector<runner::TestDescriptor> tests;
    tests.reserve(static_cast<std::size_t>(count));
    char name[32];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "test_%05d", i);
        runner::TestDescriptor test;
        test.name = name;
        test.run = child ? run_short_child : [] {};
        tests.push_back(std::move(test));
    }
    runner::test_main(argc, argv, std::move(tests));
    return 0;
}
