// A test executable for whole-run tests of the terse, json and junit reports, times and the log
// file. FORMATS_TABLE picks the table (default "mixed"): mixed, passing, one_failing, parallel.
// Names and line numbers are pinned by golden files: add new tests at the end.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "runner/assertions.h"
#include "runner/test_main.h"

namespace {

using runner::TestDescriptor;
using runner::TestKind;

// Defines a test function and remembers where its name stands, for the table's locations.
#define FORMATS_TEST(name)                     \
    constexpr unsigned name##_line = __LINE__; \
    void name()

FORMATS_TEST(passes) {}

FORMATS_TEST(passes_with_output) {
    std::cout << "hello from a passing test\n";
    std::cerr << "and from its error stream\n";
}

FORMATS_TEST(fails) {
    std::cout << "checking sums\n";
    runner::assert_eq(2 + 2, 5);
}

FORMATS_TEST(writes_odd_text) {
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

FORMATS_TEST(parallel_a) {
    finished().await("b");
    finished().mark("a");
    runner::fail("a failed second");
}

FORMATS_TEST(parallel_b) {
    finished().mark("b");
    runner::fail("b failed first");
}

FORMATS_TEST(parallel_c) {
    finished().await("a");
}

TestDescriptor make_test(std::string name, void (*run)(), std::string_view function,
                         unsigned line) {
    TestDescriptor descriptor;
    descriptor.name = std::move(name);
    descriptor.kind = TestKind::unit;
    descriptor.source_path = "runner/tests/formats_showcase.cpp";
    // The name follows "FORMATS_TEST(" on its line.
    descriptor.start_line = line;
    descriptor.start_col = 14;
    descriptor.end_line = line;
    descriptor.end_col = static_cast<unsigned>(14 + function.size());
    descriptor.run = run;
    return descriptor;
}

// A table entry named `name` that runs the FORMATS_TEST `function`.
#define TABLE_ENTRY(name, function) make_test(name, function, #function, function##_line)

TestDescriptor integration(TestDescriptor descriptor) {
    descriptor.kind = TestKind::integration;
    return descriptor;
}

TestDescriptor ignored(TestDescriptor descriptor, const char* message = nullptr) {
    descriptor.ignore = true;
    if (message != nullptr) {
        descriptor.ignore_message = message;
    }
    return descriptor;
}

TestDescriptor expecting_failure(TestDescriptor descriptor) {
    descriptor.expected_failure.mode = runner::ExpectedFailure::Mode::any;
    return descriptor;
}

std::vector<TestDescriptor> table(const std::string& name) {
    if (name == "passing") {
        return {TABLE_ENTRY("alpha::passes", passes),
                TABLE_ENTRY("alpha::passes_with_output", passes_with_output)};
    }
    if (name == "one_failing") {
        return {TABLE_ENTRY("alpha::fails", fails), TABLE_ENTRY("alpha::passes", passes),
                TABLE_ENTRY("alpha::passes_with_output", passes_with_output)};
    }
    if (name == "parallel") {
        return {TABLE_ENTRY("parallel::a_fails_second", parallel_a),
                TABLE_ENTRY("parallel::b_fails_first", parallel_b),
                TABLE_ENTRY("parallel::c_passes_last", parallel_c)};
    }
    return {
        TABLE_ENTRY("alpha::fails", fails),
        TABLE_ENTRY("alpha::passes", passes),
        TABLE_ENTRY("alpha::passes_with_output", passes_with_output),
        expecting_failure(TABLE_ENTRY("beta::fails_with_message", passes)),
        ignored(TABLE_ENTRY("beta::ignored", passes)),
        ignored(TABLE_ENTRY("beta::ignored_with_message", passes), "needs a \"network\" & <time>"),
        TABLE_ENTRY("gamma::writes_odd_text", writes_odd_text),
        integration(TABLE_ENTRY("hook_chain_like_case", passes)),
    };
}

}  // namespace

int main(int argc, char** argv) {
    const char* choice = std::getenv("FORMATS_TABLE");
    runner::test_main(argc, argv, table(choice != nullptr ? choice : "mixed"));
    return 0;
}
