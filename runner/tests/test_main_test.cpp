// The showcase executable run as a child process, for what only a whole process shows: output
// errors, failures of the runner's own main thread, and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "process/child_process.h"

// POSIX leaves it to the program to declare environ; run_showcase walks this array up to its
// closing null pointer to copy the environment.
extern char** environ;

namespace {

// Where the child's standard output goes: a pipe that is read to its end, /dev/full, where every
// write fails with ENOSPC, or a pipe whose reading is given up right after the start.
enum class Stdout { pipe, dev_full, closed_pipe };

// Both ways of ending share the one status number: an exit with 101 gives 101, a death by SIGABRT
// gives -SIGABRT, so a single comparison also tells a crash from a failed run.
struct ChildResult {
    int status = -1;  // exit status, or -signal
    std::string out;
    std::string err;
};

// A showcase run that takes longer than this is killed and fails the test: a runner that does
// not end (a fail-fast run waiting for its blocked test, say) must not hang the tests.
constexpr std::chrono::seconds kShowcaseTimeLimit{300};

// Runs the showcase with `settings` added to a copy of the environment from which the runner's
// own TEST_ settings are removed.
ChildResult run_showcase(std::map<std::string, std::string> settings,
                         Stdout stdout_mode = Stdout::pipe,
                         std::vector<std::string> arguments = {}) {
    process::Command command;
    command.program = SHOWCASE_PATH;
    command.args = std::move(arguments);
    // The environment is built by hand below, because inheriting it would let a TEST_THREADS set
    // for the surrounding test run change what the child does.
    command.inherit_environment = false;
    for (char** e = environ; *e != nullptr; ++e) {
        // 5 and 9 are the lengths of the two prefixes, so each comparison looks at the start of
        // the name only. SHOWCASE_ variables are left out as well as TEST_ ones.
        if (std::strncmp(*e, "TEST_", 5) != 0 && std::strncmp(*e, "SHOWCASE_", 9) != 0) {
            const std::string entry(*e);
            // Split at the first '=' only, since a value may hold more of them: "A=b=c" becomes A
            // with "b=c". An entry without any '=' becomes a name with an empty value.
            const std::size_t equals = entry.find('=');
            command.env.emplace_back(entry.substr(0, equals),
                                     equals == std::string::npos ? "" : entry.substr(equals + 1));
        }
    }
    // Nothing here looks for a name that was already copied. The settings used in this file all
    // begin with TEST_ or SHOWCASE_, which the loop above dropped, so no name is passed twice.
    for (const auto& [name, value] : settings)
        command.env.emplace_back(name, value);

    // Declared outside the if because the command is given only the bare descriptor number; the
    // owner has to live on until the child has been started with it.
    process::UniqueFd full;
    if (stdout_mode == Stdout::dev_full) {
        full = process::UniqueFd(open("/dev/full", O_WRONLY | O_CLOEXEC));
        EXPECT_TRUE(full) << "/dev/full: " << std::strerror(errno);
        command.output = process::Stream::descriptor(full.get());
    }
    process::ChildProcess child = process::ChildProcess::start(command);
    if (stdout_mode == Stdout::closed_pipe) {
        child.stop_reading_output();
    }
    const process::ProcessOutput output = child.wait("", kShowcaseTimeLimit);
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function that returns void.
    // After a timeout the result is still filled in and the caller's own checks run too.
    EXPECT_FALSE(output.timed_out)
        << "the showcase did not finish within " << kShowcaseTimeLimit.count() << " s";
    ChildResult result;
    // A signal takes precedence: the exit code is used only when no signal ended the child.
    result.status = output.signal != 0 ? -output.signal : output.exit_code;
    result.out = output.stdout_bytes;
    result.err = output.stderr_bytes;
    return result;
}

// Both errors must come back from the write as errors. A child killed by SIGPIPE would show
// -SIGPIPE instead of 101. Standard error is compared as a whole, so one error line is all that
// may appear there, with one thread as with four.
TEST(Process, OutputErrorEndsTheRunWithAnIoErrorAnd101) {
    const struct {
        Stdout mode;
        const char* description;
    } cases[] = {
        {Stdout::dev_full, "No space left on device"},
        {Stdout::closed_pipe, "Broken pipe"},
    };
    for (const auto& c : cases) {
        for (const char* threads : {"1", "4"}) {
            const ChildResult r =
                run_showcase({{"SHOWCASE_TABLE", "passing"}, {"TEST_THREADS", threads}}, c.mode);
            EXPECT_EQ(r.status, 101) << c.description;
            EXPECT_EQ(
                r.err,
                std::string(
                    "error: io error when listing tests: writing the report to standard output: ") +
                    c.description + "\n");
        }
    }
}

// Zero, a word and a negative number are all refused, and before anything reaches standard output,
// which has to stay empty.
TEST(Process, InvalidThreadSettingIsAFailureOfTheMainThread) {
    for (const char* value : {"0", "many", "-2"}) {
        const ChildResult r =
            run_showcase({{"SHOWCASE_TABLE", "passing"}, {"TEST_THREADS", value}});
        EXPECT_EQ(r.status, 101);
        EXPECT_EQ(r.out, "");
        // Two parts of the message vary, the number after 'main' and the line number after the
        // file name, so the fixed pieces around them are checked separately.
        const std::string head = "\nthread 'main' (";
        const std::string location = ") failed at runner/src/options/thread_count.cpp:";
        const std::string tail = ":\nTEST_THREADS is `" + std::string(value) +
                                 "`, should be a positive integer.\n"
                                 "note: run with `TEST_BACKTRACE=1` environment variable to "
                                 "display a backtrace\n";
        // rfind with position 0 can match only at the very start, which makes this a prefix check.
        // It is an ASSERT because the search below starts at the end of that prefix.
        ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
        const std::size_t after_tid = r.err.find_first_not_of("0123456789", head.size());
        // Greater, not equal: at least one digit has to stand between the parentheses.
        EXPECT_GT(after_tid, head.size()) << r.err;
        EXPECT_EQ(r.err.compare(after_tid, location.size(), location), 0) << r.err;
        // Without this stop, a message shorter than the tail would make the unsigned subtraction
        // below wrap round.
        ASSERT_GE(r.err.size(), tail.size());
        EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    }
}

// An empty table and one of ignored tests count as success; a failing test makes the status 101,
// whether or not the thread count is set.
TEST(Process, ExitStatusIsZeroOnlyWhenNothingFailed) {
    EXPECT_EQ(run_showcase({{"SHOWCASE_TABLE", "passing"}}).status, 0);
    EXPECT_EQ(run_showcase({{"SHOWCASE_TABLE", "empty"}}).status, 0);
    EXPECT_EQ(run_showcase({{"SHOWCASE_TABLE", "ignored"}}).status, 0);
    EXPECT_EQ(run_showcase({{"SHOWCASE_TABLE", "one_failing"}}).status, 101);
    EXPECT_EQ(run_showcase({{"SHOWCASE_TABLE", "mixed"}, {"TEST_THREADS", "3"}}).status, 101);
}

// The mixed table holds failing tests, as its status of 101 above shows, and still nothing may
// leak past the capture.
TEST(Process, CapturedRunWritesNothingToStandardError) {
    const ChildResult r = run_showcase({{"SHOWCASE_TABLE", "mixed"}, {"TEST_THREADS", "4"}});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("---- passes_with_output"), 0u);
}

TEST(Process, BacktraceSettingPrintsTheCallStackOfTheFailure) {
    const ChildResult shown = run_showcase(
        {{"SHOWCASE_TABLE", "one_failing"}, {"TEST_THREADS", "1"}, {"TEST_BACKTRACE", "1"}});
    EXPECT_NE(shown.out.find("\nstack backtrace:\n"), std::string::npos) << shown.out;
    // Taken where the failure was raised, not where the runner caught it: the assertion, then
    // the test's own function with its file and line; nothing of the runner's below the test.
    // A build that inlines less (a sanitizer's) shows the assertion's own helpers above it.
    const std::size_t assertion = shown.out.find(": void runner::assert_eq<int, int>(");
    ASSERT_NE(assertion, std::string::npos) << shown.out;
    const std::size_t test = shown.out.find(": (anonymous namespace)::fails_assert_eq() at ");
    ASSERT_NE(test, std::string::npos) << shown.out;
    // The innermost call is printed first, so the assertion has to be found at a smaller offset
    // than the test that made it.
    EXPECT_LT(assertion, test) << shown.out;
    // Cuts out the test's own line of the stack. Only its end is compared, so any directory may
    // precede the path; the 37 has to follow when lines move in showcase.cpp.
    const std::size_t line_end = shown.out.find('\n', test);
    EXPECT_TRUE(
        shown.out.substr(test, line_end - test).ends_with("runner/tests/showcases/showcase.cpp:37"))
        << shown.out;
    // The call machinery between the runner and the test's function is left out too.
    EXPECT_EQ(shown.out.find("std::__invoke"), std::string::npos) << shown.out;
    EXPECT_EQ(shown.out.find("runner::execute_test("), std::string::npos) << shown.out;
    // The stack and the hint on how to get it exclude each other; the second run below checks the
    // opposite case, where the value 0 counts as off.
    EXPECT_EQ(shown.out.find("note: run with"), std::string::npos);

    const ChildResult hinted = run_showcase(
        {{"SHOWCASE_TABLE", "one_failing"}, {"TEST_THREADS", "1"}, {"TEST_BACKTRACE", "0"}});
    EXPECT_EQ(hinted.out.find("stack backtrace:"), std::string::npos);
    EXPECT_NE(hinted.out.find("note: run with `TEST_BACKTRACE=1`"), std::string::npos);
}

TEST(Process, TerminatingTestsCapturedOutputReachesStandardOutput) {
    for (const char* threads : {"1", "2"}) {
        // In the runner's own process, as --force-run-in-process keeps it: the terminate hook
        // saves the output, and the abort ends the process.
        const ChildResult r =
            run_showcase({{"SHOWCASE_TABLE", "terminate"},
                          {"TEST_THREADS", threads},
                          {"TEST_UNSTABLE_OPTIONS", "1"}},
                         Stdout::pipe, {"-Zunstable-options", "--force-run-in-process"});
        // A negative status shows that the abort really ended the child, instead of being turned
        // into an exit code of 101.
        EXPECT_EQ(r.status, -SIGABRT);
        EXPECT_NE(r.out.find("last words before terminate\n"), std::string::npos) << r.out;
        // These words match the start of the message that libstdc++'s default terminate handler
        // writes.
        EXPECT_NE(r.err.find("terminate called"), std::string::npos) << r.err;
    }
}

TEST(Process, MegabytesOfCapturedOutputArriveWholeAndInOrder) {
    const ChildResult r = run_showcase({{"SHOWCASE_TABLE", "big_output"}, {"TEST_THREADS", "2"}});
    EXPECT_EQ(r.status, 101);
    const std::string header = "---- writes_megabytes stdout ----\n";
    const std::size_t start = r.out.find(header);
    ASSERT_NE(start, std::string::npos);
    std::size_t pos = start + header.size();
    char expected[80];
    for (int i = 0; i < 65536; ++i) {
        std::snprintf(expected, sizeof expected, "%08d %054d\n", i, 0);
        // An ASSERT, so that one lost byte is reported at the first line it shifts and not again
        // for every line after it.
        ASSERT_EQ(r.out.compare(pos, 64, expected), 0) << "line " << i;
        pos += 64;
    }
    // Directly after the last line come a newline and the beginning of the failure message, so no
    // output was added or repeated at the end.
    EXPECT_EQ(r.out.compare(pos, 6, "\nthrea"), 0);
}

TEST(Process, TenThousandTestsInOneTable) {
    for (const char* threads : {"1", "2"}) {
        const ChildResult r = run_showcase({{"SHOWCASE_TABLE", "many"}, {"TEST_THREADS", threads}});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("\nrunning 10000 tests\ntest trivial_", 0), 0u);
        std::size_t lines = 0;
        // Matches cannot overlap, so going on from pos + 1 counts each result line once.
        for (std::size_t pos = r.out.find(" ... ok\n"); pos != std::string::npos;
             pos = r.out.find(" ... ok\n", pos + 1)) {
            ++lines;
        }
        EXPECT_EQ(lines, 10000u) << threads << " threads";
        EXPECT_NE(r.out.find(" ... ok\n\ntest result: ok. 10000 passed; 0 failed;"),
                  std::string::npos);
    }
}

// Two threads let one test block while another fails. That the run ends at all before the time
// limit shows that the blocked test was not waited for.
TEST(Process, FailFastEndsTheProcessWhileATestIsStillRunning) {
    const ChildResult r = run_showcase(
        {{"SHOWCASE_TABLE", "fail_fast"}, {"TEST_THREADS", "2"}, {"TEST_UNSTABLE_OPTIONS", "1"}},
        Stdout::pipe, {"-Zunstable-options", "--fail-fast"});
    EXPECT_EQ(r.status, 101);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("test fails_assert_eq ... FAILED\n"), std::string::npos) << r.out;
    // Tests without a result leave no line in the report, and the summary counts the one failure
    // alone.
    EXPECT_EQ(r.out.find("blocks_forever ..."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("test passes"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("test result: FAILED. 0 passed; 1 failed;"), std::string::npos) << r.out;
}

TEST(Process, UncapturedParallelRunKeepsEveryTestsOutput) {
    const ChildResult r = run_showcase({{"SHOWCASE_TABLE", "mixed"}, {"TEST_THREADS", "4"}},
                                       Stdout::pipe, {"--no-capture"});
    EXPECT_EQ(r.status, 101);
    EXPECT_NE(r.out.find("hello from stdout\n"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("hello from stderr\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\nthread 'throws_runtime_error' ("), std::string::npos) << r.err;
    // Nothing was captured: a plain failure is listed by name only, while a test that failed
    // with a message still shows its note.
    EXPECT_EQ(r.out.find("---- fails_assert_eq stdout"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("---- expect_fail_any_returns stdout ----\nnote: test did not fail"),
              std::string::npos)
        << r.out;
    // In a sanitizer build a data race or undefined behaviour would be reported on standard error,
    // and these two searches turn such a report into a failure.
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
}

TEST(Process, LogFileGetsALineBeforeEachResultAndAnUnwritableOneStopsTheRun) {
    // An array and not a pointer to a literal, since mkdtemp writes the name it chose over the six
    // X's.
    char directory[] = "/tmp/run_process_test.XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    const std::string log = std::string(directory) + "/run.log";
    const ChildResult r = run_showcase({{"SHOWCASE_TABLE", "one_failing"}, {"TEST_THREADS", "1"}},
                                       Stdout::pipe, {"--logfile", log});
    EXPECT_EQ(r.status, 101);
    std::string logged;
    // If the log cannot be opened, logged stays empty and the comparison below fails. A single
    // read of up to 4096 bytes is ample for the three short lines expected.
    if (std::FILE* file = std::fopen(log.c_str(), "r")) {
        char buffer[4096];
        logged.append(buffer, std::fread(buffer, 1, sizeof buffer, file));
        std::fclose(file);
    }
    // One thread makes the order of these lines predictable, so the whole file can be compared.
    EXPECT_EQ(logged, "failed fails_assert_eq\nok passes\nok passes_with_output\n");
    // The file goes first because rmdir removes only an empty directory.
    unlink(log.c_str());
    rmdir(directory);

    // The directory of this log does not exist, so the file cannot be created, and the run has to
    // stop before its "running" line is written.
    const ChildResult refused = run_showcase({{"SHOWCASE_TABLE", "passing"}}, Stdout::pipe,
                                             {"--logfile", "/nonexistent/dir/run.log"});
    EXPECT_EQ(refused.status, 101);
    EXPECT_EQ(refused.err.rfind("error: io error when listing tests: ", 0), 0u) << refused.err;
    EXPECT_EQ(refused.out.find("running"), std::string::npos) << refused.out;
}

}  // namespace
