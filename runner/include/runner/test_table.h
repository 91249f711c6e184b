// Defining tests and their table. RUNNER_TEST(name) defines a test function and records where
// its name stands; RUNNER_ENTRY(name) turns it into a line of the table, whose flags are set by
// chained calls; runner::test_table() makes the table constant data that the compiler checks:
//
//     RUNNER_TEST(reads_the_cache) { ... }
//     RUNNER_TEST(writes_the_cache) { ... }
//
//     constexpr auto kTests = runner::test_table({
//         RUNNER_ENTRY(reads_the_cache).of_kind(runner::TestKind::integration),
//         RUNNER_ENTRY(writes_the_cache).ignored("needs a network"),
//     });
//     int main(int argc, char** argv) { runner::test_main(argc, argv, runner::describe(kTests)); }
//
// A test that no table names is a build error (an unused function, made an error from the first
// RUNNER_TEST of the file on), and so is a table whose names are not in ascending byte order or
// name a test twice.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <source_location>
#include <span>
#include <string_view>
#include <vector>

#include "runner/test_descriptor.h"

namespace runner {

// Where a test function's name stands in its source file. `file` is the path as the compiler
// names it, relative to the project root when the build maps it so.
struct TestPlace {
    std::string_view file;
    unsigned line = 0;
    unsigned column = 0;

    // The place just after `prefix` when the macro call that starts with it stands at `here`:
    // the name of a test follows its defining macro's opening parenthesis.
    static consteval TestPlace after(std::string_view prefix,
                                     std::source_location here = std::source_location::current()) {
        return {here.file_name(), here.line(),
                static_cast<unsigned>(here.column() + prefix.size())};
    }
};

// One line of a test table: constant data, turned into a TestDescriptor when the run starts.
struct TestEntry {
    std::string_view name;  // the table's name of the test; the function's name unless renamed
    void (*run)() = nullptr;
    std::string_view function;  // the test function's name, which the place spans
    TestPlace place;
    TestKind kind = TestKind::unit;
    bool ignore = false;
    std::optional<std::string_view> ignore_message;
    ExpectedFailure::Mode expected_failure = ExpectedFailure::Mode::none;
    std::string_view expected_text;
    std::optional<unsigned> retry_count;         // set by retries()
    std::optional<unsigned> time_limit_seconds;  // set by time_limit()

    // The entry of a test function, named after it; RUNNER_ENTRY(name) writes it.
    static constexpr TestEntry of(std::string_view function_name, void (*function)(),
                                  TestPlace function_place) {
        TestEntry entry;
        entry.name = function_name;
        entry.run = function;
        entry.function = function_name;
        entry.place = function_place;
        return entry;
    }

    // The same test under another name, for a table that runs one function as several tests.
    constexpr TestEntry named(std::string_view table_name) const {
        TestEntry entry = *this;
        entry.name = table_name;
        return entry;
    }
    constexpr TestEntry of_kind(TestKind test_kind) const {
        TestEntry entry = *this;
        entry.kind = test_kind;
        return entry;
    }
    constexpr TestEntry ignored() const {
        TestEntry entry = *this;
        entry.ignore = true;
        return entry;
    }
    constexpr TestEntry ignored(std::string_view message) const {
        TestEntry entry = ignored();
        entry.ignore_message = message;
        return entry;
    }
    // Run again up to `count` times after a failure, whatever the run's --retries says.
    constexpr TestEntry retries(unsigned count) const {
        TestEntry entry = *this;
        entry.retry_count = count;
        return entry;
    }
    // Fails when still running after `seconds`, whatever the run's --time-limit says. A limit of 0
    // would fail the test before it starts, as --time-limit 0 is refused: the table does not build.
    constexpr TestEntry time_limit(unsigned seconds) const {
        TestEntry entry = *this;
        entry.time_limit_seconds = seconds;
        return entry;
    }
    // Passes by failing in any way.
    constexpr TestEntry expecting_failure() const {
        TestEntry entry = *this;
        entry.expected_failure = ExpectedFailure::Mode::any;
        return entry;
    }
    // Passes by failing with a message that contains `text`.
    constexpr TestEntry expecting_failure(std::string_view text) const {
        TestEntry entry = *this;
        entry.expected_failure = ExpectedFailure::Mode::containing;
        entry.expected_text = text;
        return entry;
    }
};

namespace detail {
// Not constexpr on purpose: reaching it while a table is checked stops the build, and the
// compiler's message names it.
void test_table_names_must_be_unique_and_in_ascending_byte_order();
void test_table_time_limits_must_be_above_zero();
}  // namespace detail

// The table, checked while it is compiled: names in ascending byte order, none twice, and no time
// limit of 0.
template <std::size_t N>
consteval std::array<TestEntry, N> test_table(const TestEntry (&entries)[N]) {
    std::array<TestEntry, N> table{};
    for (std::size_t i = 0; i < N; ++i) {
        // string_view compares bytes as unsigned char, which is byte order.
        if (i > 0 && !(entries[i - 1].name < entries[i].name)) {
            detail::test_table_names_must_be_unique_and_in_ascending_byte_order();
        }
        if (entries[i].time_limit_seconds == 0u) {
            detail::test_table_time_limits_must_be_above_zero();
        }
        table[i] = entries[i];
    }
    return table;
}

TestDescriptor describe(const TestEntry& entry);
std::vector<TestDescriptor> describe(std::span<const TestEntry> table);

}  // namespace runner

// RUNNER_TEST(name) { body } defines the test function `name` and records the place of its name,
// `name_place`. The column counts from where the macro stands, so the macro is written as here,
// with no space before its parenthesis.
#define RUNNER_TEST(name) RUNNER_DEFINE_TEST(RUNNER_TEST, name)

// The table entry of the test function `name`, named after it.
#define RUNNER_ENTRY(name) (::runner::TestEntry::of(#name, name, name##_place))

// For a test file that spells its defining macro otherwise (#define MY_TEST(name)
// RUNNER_DEFINE_TEST(MY_TEST, name)): the place then counts from that spelling.
#define RUNNER_DEFINE_TEST(macro, name)                                       \
    _Pragma("GCC diagnostic error \"-Wunused-function\"") static void name(); \
    [[maybe_unused]] constexpr ::runner::TestPlace name##_place =             \
        ::runner::TestPlace::after(#macro "(");                               \
    static void name()
