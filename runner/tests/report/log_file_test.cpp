// The log file: its lines for every kind of result and for listings, truncation, and the errors
// that end a run.
#include "report/log_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace runner {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Drives LogFile against real paths and compares the bytes it leaves behind. Every test gets its
// own temporary directory, with path_ naming a log inside it that does not exist yet, so a test
// may let LogFile create it or put a FIFO there first. Most tests build the log in an inner scope,
// feed it descriptors or completions, and read the result only after the log is destroyed. The
// error tests expect std::system_error from the constructor or from the write itself.
class LogFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // string and holds the real directory name afterwards.
        std::string pattern = (fs::temp_directory_path() / "log_file_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        path_ = (directory_ / "run.log").string();
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::string contents() const {
        // Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty
        // string.
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path directory_;
    std::string path_;
};

TestDescriptor named(std::string name, std::optional<std::string> ignore_message = std::nullopt) {
    TestDescriptor test;
    test.name = std::move(name);
    test.ignore_message = std::move(ignore_message);
    return test;
}

// Hands the log one completion, as the run loop does.
void log_result(LogFile& log, TestDescriptor test, TestOutcome outcome,
                std::optional<std::chrono::nanoseconds> exec_time) {
    TestCompletion completion;
    completion.descriptor = std::move(test);
    completion.outcome = std::move(outcome);
    completion.exec_time = exec_time;
    // The tally is empty for each completion, so the expected lines depend on the completion
    // alone.
    log.test_finished(completion, RunTally{});
}

TEST_F(LogFileTest, OneLinePerResultWithTheTimeWhenMeasured) {
    {
        // The inner scope destroys the log before the file is read, so the check does not depend
        // on when lines are flushed.
        LogFile log(path_);
        log_result(log, named("a::passes"), outcome::Passed{}, std::nullopt);
        // 123456789 ns is 0.123456789 s and is expected as <0.123s>, with three decimals.
        log_result(log, named("a::passes_timed"), outcome::Passed{}, 123456789ns);
        log_result(log, named("a::fails"), outcome::Failed{}, std::nullopt);
        log_result(log, named("a::fails_with_message"),
                   outcome::FailedWithMessage{"test did not fail as expected"}, 5ms);
        log_result(log, named("a::ignored"), outcome::Ignored{}, std::nullopt);
        // The reason for ignoring comes from the descriptor, while a failure message comes from
        // the outcome.
        log_result(log, named("a::ignored_why", "needs network"), outcome::Ignored{}, std::nullopt);
        log_result(log, named("a::slow"), outcome::FailedCriticalTime{}, 1500ms);
        log_result(log, named("a::bench"), outcome::BenchResult{{1234.5, 6, std::nullopt}},
                   std::nullopt);
    }
    EXPECT_EQ(contents(),
              "ok a::passes\n"
              "ok a::passes_timed <0.123s>\n"
              "failed a::fails\n"
              "failed: test did not fail as expected a::fails_with_message <0.005s>\n"
              "ignored a::ignored\n"
              "ignored: needs network a::ignored_why\n"
              "failed (time limit exceeded) a::slow <1.500s>\n"
              "1234 ns/iter (+/- 6) a::bench\n");
}

TEST_F(LogFileTest, ListedTestsAndTruncationOfAnOldLog) {
    // The temporary stream closes at the end of this statement, so the old text is on disk before
    // the log opens. A log opened for appending would keep it in front of the new lines.
    std::ofstream(path_) << "an old log that is longer than the new one\n";
    {
        LogFile log(path_);
        log.test_listed(named("hook_check_empty"), "test");
        log.test_listed(named("bench::sort"), "benchmark");
    }
    EXPECT_EQ(contents(), "test hook_check_empty\nbenchmark bench::sort\n");

    // Opening alone empties the file before any test runs.
    { LogFile log(path_); }
    EXPECT_EQ(contents(), "");
}

TEST_F(LogFileTest, CreationErrorsNameThePathAndTheCause) {
    // A missing parent directory fails with ENOENT, and opening a directory for writing fails with
    // EISDIR. The path and the cause are searched for separately, which leaves the wording between
    // them free.
    const struct {
        std::string path;
        std::string cause;
    } cases[] = {
        {(directory_ / "missing" / "run.log").string(), "No such file or directory"},
        {directory_.string(), "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            LogFile log(c.path);
            ADD_FAILURE() << "opened " << c.path;
        } catch (const std::system_error& error) {
            const std::string what = error.what();
            EXPECT_NE(what.find(c.path), std::string::npos) << what;
            EXPECT_NE(what.find(c.cause), std::string::npos) << what;
        }
    }
}

TEST_F(LogFileTest, AFifoThatNothingReadsIsAnErrorNotAWait) {
    // A plain open of a FIFO for writing blocks until some process opens it for reading.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // Should the open wait for a reader, a reader comes after a while, so that the test fails
    // instead of hanging.
    std::atomic<bool> opened{false};
    std::atomic<bool> rescued{false};
    std::thread rescuer([&] {
        // 200 polls of 50 ms give the constructor about 10 seconds before the rescue starts.
        for (int i = 0; i < 200 && !opened; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!opened) {
            rescued = true;
            // With O_NONBLOCK this open returns at once, and the new reader releases a writer that
            // is blocked in its own open. The pause after it keeps the reader there while that
            // open completes.
            const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close(reader);
        }
    });
    try {
        LogFile log(path_);
        opened = true;
        ADD_FAILURE() << "opened a FIFO that nothing reads";
    } catch (const std::system_error& error) {
        // Set on this path too, so that the rescuer leaves its loop at the next poll and the join
        // is short.
        opened = true;
        const std::string what = error.what();
        EXPECT_NE(what.find(path_), std::string::npos) << what;
        EXPECT_NE(what.find("FIFO"), std::string::npos) << what;
    }
    // The join must come before rescued is checked, and before the thread object is destroyed,
    // since destroying a joinable thread ends the process.
    rescuer.join();
    EXPECT_FALSE(rescued) << "the log file waited for a reader";
}

TEST_F(LogFileTest, AFifoWithAReaderGetsTheLines) {
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    // The reader opens first and without blocking, so the log finds a reader when it opens the
    // FIFO.
    const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        LogFile log(path_);
        log.test_listed(named("a"), "test");
    }
    char buffer[64];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    ::close(reader);
    // The line stays in the pipe while the reader is open, even though the log is already gone. A
    // failed or empty read gives an empty string here instead of a negative length.
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "test a\n");
}

// A closed standard stream leaves its number free; the log file must not take it, or the report
// or a test's output would go into the log.
TEST_F(LogFileTest, NeverTakesTheNumberOfAClosedStandardStream) {
    for (const int standard : {STDOUT_FILENO, STDERR_FILENO}) {
        // The copy keeps the real stream reachable while its number is closed.
        const int saved = ::dup(standard);
        ASSERT_GE(saved, 0);
        ::close(standard);
        bool standard_still_closed = false;
        {
            LogFile log(path_);
            // A new descriptor gets the lowest free number, so the closed one is the likely pick.
            // EBADF shows that the number is still free after the log has opened.
            standard_still_closed = ::fcntl(standard, F_GETFD) < 0 && errno == EBADF;
            // Put the stream back before anything can go wrong, so that the test can report.
            ::dup2(saved, standard);
            // Written after the stream is restored, so the line reaches the file only if the log's
            // own descriptor is a different one.
            log.test_listed(named("a"), "test");
        }
        // Again, in case closing a log file that had taken the number closed the stream.
        ::dup2(saved, standard);
        ::close(saved);
        EXPECT_TRUE(standard_still_closed) << "the log file took descriptor " << standard;
        EXPECT_EQ(contents(), "test a\n");
    }
}

TEST_F(LogFileTest, WriteErrorEndsTheRun) {
    // /dev/full can be opened, but writes to it fail with ENOSPC. Systems without it skip the
    // test.
    if (::access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    // Built outside the try block because opening has to succeed; only the write may throw.
    LogFile log("/dev/full");
    try {
        // The error must come out of this call, not stay in a buffer until the log is destroyed.
        log.test_listed(named("a"), "test");
        ADD_FAILURE() << "a write to a full device succeeded";
    } catch (const std::system_error& error) {
        EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos)
            << error.what();
    }
}

}  // namespace
}  // namespace runner
