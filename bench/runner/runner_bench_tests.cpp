// The runner over a generated table. BENCH_KIND=trivial (default): BENCH_COUNT tests that return
// at once. BENCH_KIND=child: BENCH_COUNT tests that each run the short child process and wait
// for it.
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runner/assertions.h"
#include "runner/test_main.h"
#include "short_child.h"

extern char** environ;

namespace {

void run_short_child() {
    pid_t pid = 0;
    const int error = posix_spawn(&pid, kShortChild[0], nullptr, nullptr,
                                  const_cast<char* const*>(kShortChild), environ);
    if (error != 0) {
        runner::fail(std::string("failed to spawn the child: ") + std::strerror(error));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        runner::fail(std::string("failed to wait for the child: ") + std::strerror(errno));
    }
    runner::assert_eq(WIFEXITED(status) && WEXITSTATUS(status) == 0, true, "child failed");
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
