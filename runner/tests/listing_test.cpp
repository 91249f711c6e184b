// Listing mode over a table with an ignored test, a benchmark and a test that expects a failure:
// which layout each format lists in, the counts, the log file, and what the ignored-test options
// do to a listing.
#include "listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>

#include "options/command_line_stdout_capture.h"

namespace runner {
namespace {

// Each entry gives one listing rule something to act on: a plain test, a benchmark, an ignored
// test with a message, and a test that expects a failure. All share one start position, and
// end_col is 4 plus the length of the name, so "beta_measure" (12 characters) ends at 16 and
// "gamma_slow" (10) at 14. The JSON expectations below contain these numbers, so renaming an entry
// changes them.
std::vector<TestDescriptor> fixture_table() {
    auto test = [](std::string name) {
        TestDescriptor d;
        d.name = std::move(name);
        d.source_path = "src/a.cpp";
        d.start_line = 3;
        d.start_col = 4;
        d.end_line = 3;
        d.end_col = static_cast<unsigned>(4 + d.name.size());
        d.run = [] {};
        return d;
    };
    std::vector<TestDescriptor> table;
    table.push_back(test("alpha"));
    table.push_back(test("beta_measure"));
    // Setting bench on top of run is what makes this entry list as "benchmark" and count apart
    // from the tests.
    table.back().bench = [](Bencher&) {};
    table.push_back(test("gamma_slow"));
    table.back().ignore = true;
    table.back().ignore_message = "slow";
    table.push_back(test("delta_fails"));
    table.back().expected_failure.mode = ExpectedFailure::Mode::any;
    return table;
}

// Each lookup answers "not set", so variables of the machine that runs these tests cannot change a
// listing.
Environment no_settings() {
    return [](std::string_view) { return std::optional<std::string>(); };
}

// The table is built anew for each call, so two listings in one test cannot influence each other.
// An exception from list_tests reaches the caller through capture_stdout.
std::string listing(const RunOptions& options) {
    return testing::capture_stdout([&] { list_tests(options, fixture_table(), no_settings()); });
}

constexpr std::string_view kPlainListing =
    "alpha: test\n"
    "beta_measure: benchmark\n"
    "gamma_slow: test\n"
    "delta_fails: test\n"
    "\n"
    "3 tests, 1 benchmark\n";

TEST(Listing, PrettyTerseAndJunitListInThePlainLayout) {
    for (const FormatChoice format :
         {FormatChoice::pretty, FormatChoice::terse, FormatChoice::junit}) {
        RunOptions options;
        options.list = true;
        options.format = format;
        // Colour is never used for a listing, whatever was asked for.
        options.color = ColorChoice::always;
        EXPECT_EQ(listing(options), kPlainListing) << static_cast<int>(format);
    }
}

// With one match the count reads "1 test", with zero it takes the plural. When nothing is listed,
// the blank line before the counts is dropped as well.
TEST(Listing, CountsOneAndNone) {
    RunOptions options;
    options.filters = {"alpha"};
    EXPECT_EQ(listing(options), "alpha: test\n\n1 test, 0 benchmarks\n");
    options.filters = {"nothing"};
    EXPECT_EQ(listing(options), "0 tests, 0 benchmarks\n");
}

// "delta" skips delta_fails because a skip pattern need only match part of a name. Of the two
// entries left, gamma_slow counts under both "tests" and "ignored", while "total" is 1 + 1 = 2.
TEST(Listing, JsonCountsIgnoredTestsAndBenchmarks) {
    RunOptions options;
    options.format = FormatChoice::json;
    options.skip = {"alpha", "delta"};
    EXPECT_EQ(listing(options),
              "{ \"type\": \"suite\", \"event\": \"discovery\" }\n"
              "{ \"type\": \"benchmark\", \"event\": \"discovered\", \"name\": \"beta_measure\", "
              "\"ignore\": false, \"ignore_message\": \"\", \"source_path\": \"src/a.cpp\", "
              "\"start_line\": 3, \"start_col\": 4, \"end_line\": 3, \"end_col\": 16 }\n"
              "{ \"type\": \"test\", \"event\": \"discovered\", \"name\": \"gamma_slow\", "
              "\"ignore\": true, \"ignore_message\": \"slow\", \"source_path\": \"src/a.cpp\", "
              "\"start_line\": 3, \"start_col\": 4, \"end_line\": 3, \"end_col\": 14 }\n"
              "{ \"type\": \"suite\", \"event\": \"completed\", \"tests\": 1, \"benchmarks\": 1, "
              "\"total\": 2, \"ignored\": 1 }\n");
}

TEST(Listing, IgnoredOptionsClearTheFlagOfWhatTheyList) {
    RunOptions options;
    options.format = FormatChoice::json;
    // Only gamma_slow is left under this option, and since it would now be run, its flag reads
    // false and the ignored count is 0.
    options.run_ignored = RunIgnored::only;
    const std::string listed = listing(options);
    EXPECT_NE(listed.find("\"name\": \"gamma_slow\", \"ignore\": false"), std::string::npos)
        << listed;
    EXPECT_NE(listed.find("\"tests\": 1, \"benchmarks\": 0, \"total\": 1, \"ignored\": 0"),
              std::string::npos)
        << listed;
    options.run_ignored = RunIgnored::no;
    // The ignored test is back in the list as an ordinary entry, and only delta_fails goes: 3
    // tests become 2.
    options.exclude_expected_failure = true;
    options.format = FormatChoice::pretty;
    EXPECT_EQ(listing(options),
              "alpha: test\nbeta_measure: benchmark\ngamma_slow: test\n\n2 tests, 1 benchmark\n");
}

class ListingLogFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // This must be a writable array, since mkdtemp replaces the X characters in place with the
        // name it chose.
        char pattern[] = "/tmp/listing-log-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // The file has to go first, because rmdir removes only an empty directory. In the test
        // that creates no log, this call fails without consequence.
        std::remove((directory_ + "/list.log").c_str());
        ::rmdir(directory_.c_str());
    }
    std::string directory_;
};

TEST_F(ListingLogFile, HoldsOneLinePerListedTest) {
    RunOptions options;
    options.logfile = directory_ + "/list.log";
    options.skip = {"delta"};
    EXPECT_EQ(listing(options),
              "alpha: test\nbeta_measure: benchmark\ngamma_slow: test\n\n2 tests, 1 benchmark\n");
    // The log is read back only after list_tests has returned. Its lines put the kind before the
    // name, the reverse of the printed layout, and it holds no counts.
    std::ifstream log(*options.logfile);
    std::stringstream content;
    content << log.rdbuf();
    EXPECT_EQ(content.str(), "test alpha\nbenchmark beta_measure\ntest gamma_slow\n");
}

TEST_F(ListingLogFile, ThatCannotBeCreatedIsAnOutputErrorBeforeAnyLine) {
    RunOptions options;
    options.logfile = directory_ + "/missing/list.log";
    // If listing throws, the assignment never takes place, so this marker must survive. The parent
    // directory "missing" does not exist, which makes creating the log fail.
    std::string printed = "not run";
    EXPECT_THROW(printed = listing(options), std::system_error);
    EXPECT_EQ(printed, "not run");
}

}  // namespace
}  // namespace runner
