// A test executable for whole-run tests of the terse, json and junit reports, times and the log
// file. FORMATS_TABLE picks the table (default "mixed"): mixed, passing, one_failing, parallel.
// The tables at the end run the test functions under names of their own, grouped the way JUnit
// consumers group them. Names and line numbers are pinned by golden files: add new tests at the
// end, and let scripts/update-golden rewrite the files when a test moves on purpose.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/assertions.h"
#include "runner/test_main.h"
#include "runner/test_table.h"

namespace {

RUNNER_TEST(passes) {}

RUNNER_TEST(passes_with_output) {
    std::cout << "hello from a passing test\n";
    std::cerr << "and from its error stream\n";
}

RUNNER_TEST(fails) {
    std::cout << "checking sums\n";
    runner::assert_eq(2 + 2, 5);
}

RUNNER_TEST(writes_odd_text) {
    // A tab, a CDATA end, a processing instruction, an escape sequence, a byte that is not
    // UTF-8, a CR LF pair and no final line break.
    std::cout << "tab\there ]]> <?xml \x1b[1mbold\x1b[0m \xff\r\nno final line break";
    runner::fail("odd output");
}

// The tests of the parallel table finish in the order b, a, c whatever the scheduler does: each
// waits for its predecessor and then a little longer, so that the predecessor's result is sent
// first.
class Finished {
  public:
    void mark(const std::string& name) {
        {
            std::lock_guard lock(mutex_);
            names_.insert(name);
        }
        changed_.notify_all();
    }
    void await(const std::string& name) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(5), [&] { return names_.count(name) > 0; });
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> names_;
};

Finished& finished() {
    static Finished instance;
    return instance;
}

RUNNER_TEST(parallel_a) {
    finished().await("b");
    finished().mark("a");
    runner::fail("a failed second");
}

RUNNER_TEST(parallel_b) {
    finished().mark("b");
    runner::fail("b failed first");
}

RUNNER_TEST(parallel_c) {
    finished().await("a");
}

constexpr auto kPassing =
    runner::test_table({RUNNER_ENTRY(passes).named("alpha::passes"),
                        RUNNER_ENTRY(passes_with_output).named("alpha::passes_with_output")});

constexpr auto kOneFailing = runner::test_table(
    {RUNNER_ENTRY(fails).named("alpha::fails"), RUNNER_ENTRY(passes).named("alpha::passes"),
     RUNNER_ENTRY(passes_with_output).named("alpha::passes_with_output")});

constexpr auto kParallel =
    runner::test_table({RUNNER_ENTRY(parallel_a).named("parallel::a_fails_second"),
                        RUNNER_ENTRY(parallel_b).named("parallel::b_fails_first"),
                        RUNNER_ENTRY(parallel_c).named("parallel::c_passes_last")});

constexpr auto kMixed = runner::test_table({
    RUNNER_ENTRY(fails).named("alpha::fails"),
    RUNNER_ENTRY(passes).named("alpha::passes"),
    RUNNER_ENTRY(passes_with_output).named("alpha::passes_with_output"),
    RUNNER_ENTRY(passes).named("beta::fails_with_message").expecting_failure(),
    RUNNER_ENTRY(passes).named("beta::ignored").ignored(),
    RUNNER_ENTRY(passes)
        .named("beta::ignored_with_message")
        .ignored("needs a \"network\" & <time>"),
    RUNNER_ENTRY(writes_odd_text).named("gamma::writes_odd_text"),
    RUNNER_ENTRY(passes).named("hook_chain_like_case").of_kind(runner::TestKind::integration),
});

std::span<const runner::TestEntry> table(std::string_view name) {
    if (name == "passing") {
        return kPassing;
    }
    if (name == "one_failing") {
        return kOneFailing;
    }
    if (name == "parallel") {
        return kParallel;
    }
    return kMixed;
}

}  // namespace

int main(int argc, char** argv) {
    const char* choice = std::getenv("FORMATS_TABLE");
    runner::test_main(argc, argv, runner::describe(table(choice != nullptr ? choice : "mixed")));
    return 0;
}
